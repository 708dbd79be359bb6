// The "sign-in" plugin: the native half of signing in through a system sign-in sheet.
// Only the phone builds have such a sheet; here both commands refuse with one sentence.
#pragma once

#include <string>

#include "webhost/app.h"

namespace quorvel::sign_in {

inline constexpr const char* kUnsupportedMessage = "The sign-in sheet is only in the iPhone and iPad app.";

// The plugin's managed state: only the application handle.
struct SignIn {
  webhost::App* app = nullptr;
};

struct SignInError {
  enum class Kind { Framework, Unsupported };
  Kind kind;
  std::string message;

  static SignInError framework(const webhost::Error& error) { return {Kind::Framework, error.message}; }
  static SignInError unsupported() { return {Kind::Unsupported, kUnsupportedMessage}; }
};

// "start" {url, scheme} and "apple" {}.
void start_command(webhost::App& app, webhost::Call& call, webhost::Responder respond);
void apple_command(webhost::App& app, webhost::Call& call, webhost::Responder respond);
webhost::Status setup(webhost::App& app);

webhost::Plugin plugin();

}  // namespace quorvel::sign_in
