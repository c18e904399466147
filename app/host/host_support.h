// What only the host adds around the application: a trace printed as it
// happens, the open-URL table, the messenger kits' presence, the module
// through which the bundle ends the run, and the exit status.
#pragma once

#include <atomic>
#include <set>
#include <string>
#include <vector>

namespace hejudao_host {

// One line to standard output at once.
void Print(const std::string& line);

// Schemes of the setting app.url_schemes (a JSON array of texts).
std::set<std::string> UrlSchemes();
// Answers open-URL from the scheme table; WeChat is installed when "weixin"
// is in it, QQ when "mqqapi" is.
void InstallUrlTableAndKits();
// Prints kit requests, connection statuses and the script's trace.
void InstallTrace();
// "HostControl": the constants peerURL (setting host.peer_url) and token
// (host.token), connectionStatus(callback), finish(code) and
// snapshot(name): the key window at once to the PNG name (a plain file name
// ending ".png") in the snapshot folder; chatSend(text) types a text into the
// shown chat and presses Return, chatSendCameraPhoto() sends a camera photo
// from it, chatSendPickedPlace() a place picked on the location picker
// (writing "location_picker.png"), chatSendAlbumPhotos() two photos of the
// first album (writing "album_list.png"); from then on each message's status
// ("chat status ID S") and each text that arrives ("chat reply from USER:
// TEXT") are printed; serviceChat(service, stars, callback) and
// serviceSearch(key, callback) run the customer-service conversation and the
// public-service search of host_service.h; chatOpenSettings() and
// openFollowedProfile() write the settings of the shown chat and the first
// followed account's profile to PNGs.
void RegisterHostControl();
// Presents the conversation list of the stored conversations; a second
// later prints its rows ("conversation list row TITLE UNREAD KIND") and
// writes it to "conversation_list.png" (conversation_list_report.cpp).
void ShowConversationList();
// Where snapshots go (the window PNG's folder).
void SetSnapshotDir(const std::string& dir);
// The key window at once to the PNG `name` in the snapshot folder (a plain
// file name ending ".png"; others are refused); prints its path and size.
void Snapshot(const std::string& name);

// The exit status the run ends with (finish's code, the run limit's 2 or a
// signal's 128 + n); -1 until decided.
extern std::atomic<int> exit_status;
// Ends the main loop with a status; the first decision holds.
void EndRun(int status, const std::string& why);

}  // namespace hejudao_host
