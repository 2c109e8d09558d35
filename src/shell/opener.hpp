// Handing addresses and files to the desktop: the default browser or mail program for a URL, the file
// manager for a file. Plain GIO; the calls belong on the main loop's thread, `done` runs there.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "lib/result.hpp"

namespace zuv::shell {

// Only addresses in the opener's scope (config/grants.hpp: http:, https:, mailto: and tel:) may be opened,
// and only well-formed ones; anything else fails with a message.
Status check_open_url(const std::string& url);
void open_url(const std::string& url, std::function<void(Status)> done);

// Shows the file selected in the file manager (freedesktop FileManager1.ShowItems over the session bus);
// when that is not to be had, opens the folder that holds it.
void reveal_item_in_dir(const std::string& path, std::function<void(Status)> done);

// The real paths of the local files in a dropped text/uri-list (CRLF or LF separated, "#" comments
// skipped); entries that are not local files are left out.
std::vector<std::string> paths_from_uri_list(const std::string& uri_list);

}  // namespace zuv::shell
