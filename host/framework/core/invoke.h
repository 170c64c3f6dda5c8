// One call from the page and its single answer.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace vl {

struct InvokeAnswer {
  enum class Kind {
    Json,    // `body` is the compact JSON text of the result ("null" for nothing)
    Binary,  // `body` holds raw bytes (the fs plugin's read_file)
    Error,   // `body` is the error text (plain, not JSON-quoted)
  };
  Kind kind = Kind::Json;
  std::string body;

  static InvokeAnswer json(std::string text) { return {Kind::Json, std::move(text)}; }
  static InvokeAnswer binary(std::string bytes) { return {Kind::Binary, std::move(bytes)}; }
  static InvokeAnswer error(std::string text) { return {Kind::Error, std::move(text)}; }
};

// Sends the answer back to the page. Called exactly once, from any thread.
using Responder = std::function<void(InvokeAnswer)>;

struct CommandCall {
  std::string name;
  nlohmann::json args = nlohmann::json::object();
  Responder respond;
};

}  // namespace vl
