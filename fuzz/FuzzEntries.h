#pragma once

// The parsers of outside input, each behind one entry that takes any bytes. The fuzz targets
// call them with what libFuzzer makes; the regression tests call them with every input that once
// broke one. An entry returns normally for every input: a crash, a hang, a leak or an uncaught
// exception is the fault being looked for.

#include <string_view>

namespace kestrin::fuzz {

// A service answer read into every kind of record, as the list and create calls read it.
void serviceAnswer(std::string_view data);
// A token answer ("oauth_token=...&oauth_token_secret=...") and the token's own text forms.
void oauthTokenBody(std::string_view data);
// A logging properties file, configured into a logger tree of its own (file appenders left out:
// their names come from the input).
void loggingProperties(std::string_view data);
// A pattern layout: the first line is the pattern, the rest the message it formats.
void patternLayout(std::string_view data);
// An XML property list.
void propertyList(std::string_view data);
// The keyword store's file, loaded as the plug-in loads it.
void keywordStore(std::string_view data);
// The update checker's version feed.
void updateFeed(std::string_view data);
// The file store of token secrets.
void credentialsFile(std::string_view data);
// One request to the stand-in: request line and header lines, read as its endpoints read them.
void standinRequest(std::string_view data);

}  // namespace kestrin::fuzz
