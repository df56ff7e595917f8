/*
 * Holds one file to send with a call as four strings, each with a getter and a setter. The bytes
 * sit in a std::string, so they may contain zero bytes and are only ever copied or moved, never
 * read here.
 */
#pragma once

#include <string>

namespace kestrin {

// A file to send with a call: field name, file name, content type and bytes.
class OAAttachment {
  public:
    OAAttachment() = default;
    OAAttachment(std::string name, std::string fileName, std::string contentType, std::string data)
        : name_(std::move(name)),
          fileName_(std::move(fileName)),
          contentType_(std::move(contentType)),
          data_(std::move(data)) {}

    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }
    const std::string& fileName() const { return fileName_; }
    void setFileName(std::string fileName) { fileName_ = std::move(fileName); }
    const std::string& contentType() const { return contentType_; }
    void setContentType(std::string type) { contentType_ = std::move(type); }
    const std::string& data() const { return data_; }
    void setData(std::string data) { data_ = std::move(data); }

    // Shows the size of the bytes rather than the bytes, for example "<OAAttachment photo a.jpg
    // image/jpeg 1024 bytes>"; an empty field leaves two spaces in a row.
    std::string description() const {
        return "<OAAttachment " + name_ + " " + fileName_ + " " + contentType_ + " " +
               std::to_string(data_.size()) + " bytes>";
    }

  private:
    std::string name_;
    std::string fileName_;
    std::string contentType_;
    std::string data_;
};

}  // namespace kestrin
