/*
 * Turns a SelectionCapture into the JSON object that answers the capture-selection command.
 */
#include "main/capture_state.h"

namespace korvenwyld {

platform::Json to_json(const SelectionCapture& capture) {
  platform::Json json = platform::Json::object();
  // An absent text becomes JSON null rather than an empty string, so the page can tell no capture
  // from an empty one.
  json["text"] = capture.text ? platform::Json(*capture.text) : platform::Json(nullptr);
  json["truncated"] = capture.truncated;
  json["sourceApp"] = capture.sourceApp;
  json["sourceTitle"] = capture.sourceTitle;
  json["hadSelection"] = capture.hadSelection;
  json["duplicate"] = capture.duplicate;
  return json;
}

}  // namespace korvenwyld
