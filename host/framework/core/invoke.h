// One call from the page and its single answer.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace vl {

namespace scoped_fs {
class OpenFile;
}

struct InvokeAnswer {
  enum class Kind {
    Json,    // `body` is the compact JSON text of the result ("null" for nothing)
    Binary,  // `body` holds raw bytes (the fs plugin's read_file)
    File,    // `file` is an open file whose bytes are the answer, read as the page asks for them
    Error,   // `body` is the error text (plain, not JSON-quoted)
  };
  Kind kind = Kind::Json;
  std::string body;
  std::shared_ptr<const scoped_fs::OpenFile> file;

  static InvokeAnswer json(std::string text) { return {Kind::Json, std::move(text), {}}; }
  static InvokeAnswer binary(std::string bytes) { return {Kind::Binary, std::move(bytes), {}}; }
  static InvokeAnswer of_file(std::shared_ptr<const scoped_fs::OpenFile> f) {
    return {Kind::File, {}, std::move(f)};
  }
  static InvokeAnswer error(std::string text) { return {Kind::Error, std::move(text), {}}; }
};

// Sends the answer back to the page. Called exactly once, from any thread.
using Responder = std::function<void(InvokeAnswer)>;

struct CommandCall {
  std::string name;
  nlohmann::json args = nlohmann::json::object();
  Responder respond;
};

}  // namespace vl
