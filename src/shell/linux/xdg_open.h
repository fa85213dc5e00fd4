// Opens folders and links with the desktop's default handler through `xdg-open`, started with an
// argument vector (never a shell string) and left to run: what it says in its first seconds
// reaches our log, what it says after that is dropped, and a folder's opener that fails within
// them is the error.
#pragma once

#include "shell/platform.h"

namespace brimvale::shell {

class XdgOpener final : public Opener {
 public:
  Status open_folder(const std::filesystem::path& folder) override;
  Status open_url(std::string_view url) override;
};

// Whether a link may be handed to the desktop: http, https, mailto and tel only.
bool is_openable_url(std::string_view url);

}  // namespace brimvale::shell
