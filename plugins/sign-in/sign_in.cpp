/*
 * Registers the "sign-in" plugin, whose start and apple commands always refuse. start first checks
 * that url and scheme are strings and answers with the host's argument error for the first bad
 * one. Otherwise both commands answer with the unsupported sentence, and every answer is sent
 * through answer_later.
 */
#include "sign_in/sign_in.h"

#include <memory>
#include <utility>

namespace quorvel::sign_in {
namespace {

void answer_later(webhost::App& app, webhost::Responder respond, SignInError error) {
  // The responder and the error move into the spawned task, which sends the failure from there
  // instead of from inside the command.
  app.spawn([respond = std::move(respond), error = std::move(error)] { respond.fail(error.message); });
}

}  // namespace

void start_command(webhost::App& app, webhost::Call& call, webhost::Responder respond) {
  // The arguments are still read, so a malformed call gets the host's argument error.
  for (const char* key : {"url", "scheme"}) {
    auto value = webhost::args::string(call, key);
    if (!value) return answer_later(app, std::move(respond), SignInError::framework(value.error()));
  }
  answer_later(app, std::move(respond), SignInError::unsupported());
}

void apple_command(webhost::App& app, webhost::Call&, webhost::Responder respond) {
  answer_later(app, std::move(respond), SignInError::unsupported());
}

webhost::Status setup(webhost::App& app) {
  app.manage(std::make_shared<SignIn>(SignIn{&app}));
  return {};
}

webhost::Plugin plugin() {
  webhost::Plugin out("sign-in");
  out.command("start", start_command).command("apple", apple_command).setup(setup);
  return out;
}

}  // namespace quorvel::sign_in
