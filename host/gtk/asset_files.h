// The media files of the loopback road (the asset protocol): WebKitGTK's media elements
// can't play from a custom scheme, so files reach `<video>`, `<audio>` and `<img>` over
// loopback HTTP, with Range so they can seek.
#pragma once

#include <libsoup/soup.h>

#include <string>

#include "../common/road_checks.h"
#include "webhost/app.h"

namespace webhost {

// Answers a judged request: the file `admit` gives for the path (403 when it refuses),
// whole or the asked range, streamed in chunks. `origin` may read the answer.
void answer_asset(SoupServerMessage* msg, const AssetJudgement& judged, const FileAdmission& admit,
                  const std::string& origin);

// Headers every media answer carries, refusals included (the page may read their status).
void asset_headers(SoupServerMessage* msg, int status, const std::string& origin);

}  // namespace webhost
