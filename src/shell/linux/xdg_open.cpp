#include "shell/linux/xdg_open.h"

#include "shell/linux/process.h"
#include "text/ascii.h"

namespace brimvale::shell {

bool is_openable_url(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string scheme = text::ascii_lowered(url.substr(0, colon));  // the same in every locale
  if (scheme == "mailto" || scheme == "tel") return url.size() > colon + 1;
  return (scheme == "http" || scheme == "https") && url.substr(colon).starts_with("://") && url.size() > colon + 3;
}

namespace {

// xdg-open gives up at once on a desktop with no way to show a folder ("no method available"), but
// the file manager it finds may run in the foreground until its window closes: one still running
// after this long is taken to be showing the folder. What it says within this time reaches our log.
constexpr std::chrono::seconds kGivesUpWithin{3};

}  // namespace

Status XdgOpener::open_folder(const std::filesystem::path& folder) {
  // "--" is not understood by xdg-open; an absolute path can never be taken for an option.
  auto p = folder.is_absolute() ? folder : std::filesystem::absolute(folder);
  return spawn_detached_checked({"xdg-open", p.string()}, kGivesUpWithin);
}

Status XdgOpener::open_url(std::string_view url) {
  if (!is_openable_url(url)) return std::unexpected(std::string("only http, https, mailto and tel links can be opened"));
  return spawn_detached({"xdg-open", std::string(url)}, kGivesUpWithin);
}

}  // namespace brimvale::shell
