#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/boot_events.h"
#include "base/json_files.h"

namespace tarnbeck {

// One request as the handlers see it. `path` is the raw path of the target (not
// percent-decoded) and `query` the raw text after "?".
struct HttpRequest {
  std::string method;
  std::string target;
  std::string path;
  std::string query;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string client_address;
  bool head = false;
  std::string body;  // POST only; bounded by the server's body limit

  std::string header(const std::string& lower_name) const {
    auto found = headers.find(lower_name);
    return found == headers.end() ? std::string() : found->second;
  }
};

// What a handler answers: a generated body, a file streamed from disk, or an error page.
struct HttpResponse {
  enum class Kind { body, file, error };
  Kind kind = Kind::body;
  int status = 200;
  std::string content_type;
  std::string body;
  // A body that many answers share (a document kept for a second), sent without a copy.
  std::shared_ptr<const std::string> shared_body;
  std::filesystem::path file;
  std::uint64_t file_size = 0;
  std::string message;
  // For a file answer to GET: told the bytes handed to the connection once sending ends, whole or
  // not; `progress` follows them while the file is sent.
  std::function<void(std::uint64_t sent)> on_sent;
  std::shared_ptr<TransferProgress> progress;

  static HttpResponse text(std::string body, std::string content_type, int status = 200) {
    HttpResponse response;
    response.status = status;
    response.content_type = std::move(content_type);
    response.body = std::move(body);
    return response;
  }
  static HttpResponse shared_text(std::shared_ptr<const std::string> body, std::string content_type) {
    HttpResponse response;
    response.content_type = std::move(content_type);
    response.shared_body = std::move(body);
    return response;
  }
  static HttpResponse json(const JsonObject& value, int status = 200) {
    return text(value.dump(2, ' ', true), "application/json; charset=utf-8", status);
  }
  static HttpResponse error(int status, std::string message) {
    HttpResponse response;
    response.kind = Kind::error;
    response.status = status;
    response.message = std::move(message);
    return response;
  }
  static HttpResponse static_file(std::filesystem::path file, std::uint64_t size, std::string content_type) {
    HttpResponse response;
    response.kind = Kind::file;
    response.file = std::move(file);
    response.file_size = size;
    response.content_type = std::move(content_type);
    return response;
  }
};

}  // namespace tarnbeck
