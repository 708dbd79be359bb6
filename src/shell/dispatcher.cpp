#include "shell.h"

namespace quorvel {

void app_invoke_handler(webhost::App&, webhost::Call& call, webhost::Responder respond) {
  respond.fail(webhost::not_found_message(call.command));
}

}  // namespace quorvel
