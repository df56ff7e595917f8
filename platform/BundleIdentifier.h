#pragma once

namespace kestrin {

// The plug-in's bundle identifier: names its preference domain and prefixes its error domain.
inline constexpr const char* kBundleIdentifier = "com.kestrin.Kestrin";
// Application name under which the OAuth token secrets are kept in the keychain.
inline constexpr const char* kKeychainAppName = "KestrinForAperture";

}  // namespace kestrin
