/*
 * Shows GTK file choosers and message boxes for page commands and answers each command once the
 * user closes the dialog. Options are parsed by file_dialog_request and message_request; the
 * dialog is then built and shown without blocking, and a heap object carrying the Responder waits
 * for the response signal, whose handler destroys the dialog, answers and frees that object. Paths
 * picked in a file dialog are first added to the file-system scope, so later file commands admit
 * them.
 */
#include "dialog.h"

#include <gtk/gtk.h>

#include "scope.h"
#include "webhost/glib_ptr.h"

namespace webhost::plugins {

namespace {

// A missing or null key gives the fallback; any other non-text value fails with a message naming
// the key.
Result<std::string> text(const Json& o, const char* key, std::string fallback = {}) {
  if (!o.contains(key) || o[key].is_null()) return fallback;
  if (!o[key].is_string()) return fail(std::string("The dialog option \"") + key + "\" must be text.");
  return o[key].get<std::string>();
}

// Same rule as text: missing or null is false, and a non-boolean fails.
Result<bool> flag(const Json& o, const char* key) {
  if (!o.contains(key) || o[key].is_null()) return false;
  if (!o[key].is_boolean()) return fail(std::string("The dialog option \"") + key + "\" must be true or false.");
  return o[key].get<bool>();
}

// Widens the file-system scope by what the user picked: the file, or the folder with all
// it holds.
void allow_picked(App& app, const std::string& path, bool directory) {
  // Without file-system state nothing is widened, and the pick is still returned.
  auto scope = FsScope::of(app);
  if (!scope) return;
  if (!directory) {
    (void)scope->scope.allow_file(path);
    return;
  }
  // A folder that can't be resolved is left out of the scope.
  auto resolved = resolve_path(path);
  if (!resolved) return;
  (void)scope->scope.allow_file(*resolved);
  scope->scope.allow(escape_glob(resolved->string()) + "/**");
}

// The file names a chooser hands over: the list and every name in it are ours.
void free_names(GSList* names) { g_slist_free_full(names, g_free); }
using NameList = std::unique_ptr<GSList, ReleaseWith<free_names>>;

// Carries what the response handler needs; allocated per dialog and freed by that handler.
struct Pending {
  App* app;
  Responder respond;
  bool multiple, directory, save;
};

void on_file_response(GtkDialog* dialog, gint response, gpointer data) {
  // Taking ownership here frees the Pending on every response, including cancel or closing the
  // window.
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  Json out = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    NameList files(gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog)));
    Json list = Json::array();
    for (GSList* f = files.get(); f; f = f->next) {
      std::string path = static_cast<char*>(f->data);
      allow_picked(*pending->app, path, pending->directory);
      list.push_back(path);
    }
    // A multi-select open answers the list; single open and save answer the first path, and a
    // cancel or empty pick answers null.
    if (!list.empty()) out = pending->multiple && !pending->save ? list : list[0];
  }
  // The dialog is gone before the page hears the answer.
  gtk_widget_destroy(GTK_WIDGET(dialog));
  pending->respond.ok(std::move(out));
}

void file_dialog(App& app, Call& call, Responder respond, bool save) {
  // Missing or null options count as an empty object, so all defaults apply.
  Json options = call.args.contains("options") ? call.args["options"] : Json::object();
  if (options.is_null()) options = Json::object();
  auto req = file_dialog_request(options);
  if (!req) return respond.fail(req.message());
  GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : req->directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                 : GTK_FILE_CHOOSER_ACTION_OPEN;
  // An empty title falls back to "Save", "Choose a folder" or "Open", matching the action.
  std::string title = !req->title.empty() ? req->title : save ? "Save" : req->directory ? "Choose a folder" : "Open";
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), nullptr, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                                  save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(chooser, req->multiple && !save);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  // For an existing folder the chooser opens in it; otherwise it opens in the parent if that is a
  // folder, and saving proposes the file name while opening preselects the file if it exists.
  if (req->default_path) {
    std::filesystem::path p = *req->default_path;
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) {
      gtk_file_chooser_set_current_folder(chooser, p.c_str());
    } else {
      if (p.has_parent_path() && std::filesystem::is_directory(p.parent_path(), ec))
        gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
      if (save) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
      else if (std::filesystem::exists(p, ec)) gtk_file_chooser_set_filename(chooser, p.c_str());
    }
  }
  for (auto& f : req->filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (auto& e : f.extensions) {
      if (e == "*") {
        gtk_file_filter_add_pattern(filter, "*");
        continue;
      }
      // Case-insensitive: "*.[mM][pP]4".
      std::string pattern = "*.";
      // Each letter becomes a two-case class and other characters stay, so "tar.gz" turns into
      // "*.[tT][aA][rR].[gG][zZ]".
      for (char c : e) {
        if (std::isalpha(static_cast<unsigned char>(c)))
          pattern += std::string("[") + char(std::tolower(c)) + char(std::toupper(c)) + "]";
        else pattern += c;
      }
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
  // The Responder moves into the Pending; from here only the response handler answers.
  auto* pending = new Pending{&app, std::move(respond), req->multiple, req->directory, save};
  g_signal_connect(dialog, "response", G_CALLBACK(on_file_response), pending);
  gtk_widget_show(dialog);
}

void message_dialog(App&, Call& call, Responder respond, int style) {
  // style 0: message (answers the button), 1: ask (Yes/No → bool), 2: confirm (Ok/Cancel → bool)
  auto req = message_request(call.args);
  // Parse errors answer the call at once and no dialog appears.
  if (!req) return respond.fail(req.message());
  // ask and confirm override any buttons option with YesNo and OkCancel.
  if (style == 1) req->buttons = MessageButtons::YesNo;
  if (style == 2) req->buttons = MessageButtons::OkCancel;
  // warning and error keep their icon for every style; otherwise ask and confirm show a question
  // and message an info icon.
  GtkMessageType type = req->kind == "warning" ? GTK_MESSAGE_WARNING
                        : req->kind == "error" ? GTK_MESSAGE_ERROR
                        : style != 0           ? GTK_MESSAGE_QUESTION
                                               : GTK_MESSAGE_INFO;
  GtkButtonsType buttons = req->buttons == MessageButtons::YesNo ? GTK_BUTTONS_YES_NO
                           : req->buttons == MessageButtons::OkCancel ? GTK_BUTTONS_OK_CANCEL
                                                                     : GTK_BUTTONS_OK;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, buttons, "%s", req->message.c_str());
  if (!req->title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), req->title.c_str());
  struct State {
    Responder respond;
    int style;
  };
  auto* state = new State{std::move(respond), style};
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint r, gpointer data) {
                     std::unique_ptr<State> s(static_cast<State*>(data));
                     // For ask and confirm only Yes or Ok counts as true; No, Cancel or closing
                     // the window is false.
                     bool yes = r == GTK_RESPONSE_OK || r == GTK_RESPONSE_YES;
                     gtk_widget_destroy(GTK_WIDGET(d));
                     if (s->style != 0) return s->respond.ok(yes);
                     // Any response other than Ok, Yes or No, such as closing the window, is
                     // reported as "Cancel".
                     const char* label = r == GTK_RESPONSE_OK ? "Ok" : r == GTK_RESPONSE_YES ? "Yes" : r == GTK_RESPONSE_NO ? "No" : "Cancel";
                     s->respond.ok(label);
                   }),
                   state);
  gtk_widget_show(dialog);
}

}  // namespace

Result<FileDialogRequest> file_dialog_request(const Json& o) {
  if (!o.is_object()) return fail("The dialog options must be an object.");
  FileDialogRequest r;
  auto title = text(o, "title");
  if (!title) return title.error();
  r.title = *title;
  // A null defaultPath is the same as none; any other value must be text.
  if (o.contains("defaultPath") && !o["defaultPath"].is_null()) {
    auto d = text(o, "defaultPath");
    if (!d) return d.error();
    r.default_path = *d;
  }
  auto multiple = flag(o, "multiple"), directory = flag(o, "directory");
  if (!multiple) return multiple.error();
  if (!directory) return directory.error();
  r.multiple = *multiple, r.directory = *directory;
  if (o.contains("filters") && !o["filters"].is_null()) {
    if (!o["filters"].is_array()) return fail("The dialog's filters must be a list.");
    for (auto& f : o["filters"]) {
      if (!f.is_object() || !f.contains("extensions") || !f["extensions"].is_array())
        return fail("Each filter needs a name and a list of extensions.");
      // A filter without a name gets an empty one.
      FileFilter filter{f.value("name", ""), {}};
      for (auto& e : f["extensions"]) {
        if (!e.is_string()) return fail("A filter's extensions must be text.");
        // Leading dots are stripped, so ".mp4" and "..mp4" both become "mp4", and an extension
        // made only of dots is dropped; a filter left with no extensions is still added.
        std::string ext = e;
        while (ext.starts_with(".")) ext.erase(0, 1);
        if (!ext.empty()) filter.extensions.push_back(ext);
      }
      r.filters.push_back(std::move(filter));
    }
  }
  return r;
}

Result<MessageRequest> message_request(const Json& args) {
  if (!args.is_object()) return fail("The dialog options must be an object.");
  MessageRequest r;
  auto message = text(args, "message");
  if (!message) return message.error();
  r.message = *message;
  auto title = text(args, "title");
  if (!title) return title.error();
  r.title = *title;
  auto kind = text(args, "kind", "info");
  if (!kind) return kind.error();
  // Only the three kinds pass, with info when none is given.
  if (*kind != "info" && *kind != "warning" && *kind != "error") return fail("The dialog kind must be info, warning or error.");
  r.kind = *kind;
  auto buttons = text(args, "buttons", "Ok");
  if (!buttons) return buttons.error();
  // Buttons must be one of the three exact names, Ok when none is given.
  if (*buttons == "Ok") r.buttons = MessageButtons::Ok;
  else if (*buttons == "OkCancel") r.buttons = MessageButtons::OkCancel;
  else if (*buttons == "YesNo") r.buttons = MessageButtons::YesNo;
  else return fail("The dialog buttons must be Ok, OkCancel or YesNo.");
  return r;
}

Plugin dialog() {
  Plugin p("dialog");
  p.command("open", [](App& app, Call& call, Responder respond) { file_dialog(app, call, std::move(respond), false); });
  p.command("save", [](App& app, Call& call, Responder respond) { file_dialog(app, call, std::move(respond), true); });
  p.command("message", [](App& app, Call& call, Responder respond) { message_dialog(app, call, std::move(respond), 0); });
  p.command("ask", [](App& app, Call& call, Responder respond) { message_dialog(app, call, std::move(respond), 1); });
  p.command("confirm", [](App& app, Call& call, Responder respond) { message_dialog(app, call, std::move(respond), 2); });
  return p;
}

}  // namespace webhost::plugins
