#include "update/commands.h"

#include <chrono>
#include <future>
#include <sys/stat.h>

#include "app/app.h"
#include "app/branch.h"
#include "config/config.h"
#include "install/layout.h"
#include "install/state.h"
#include "install/text.h"
#include "log/log.h"
#include "update/activity.h"
#include "update/download.h"
#include "update/extract.h"
#include "update/status.h"

namespace brimvale::cmd {

namespace {

namespace fsys = std::filesystem;
using log::target::root;
using update::UpdateError;

using Extracted = std::expected<void, UpdateError>;

// Runs the extraction on the runtime's blocking pool, its helpers too, and waits for it. The outer
// error is the task's own failure, the inner one the extraction's.
std::expected<Extracted, std::string> extract_on_blocking_pool(App& app, fsys::path archive, fsys::path dest,
                                                               update::InstallRecord record) {
  auto done = std::make_shared<std::promise<Extracted>>();
  auto result = done->get_future();
  Runtime* runtime = &app.runtime();
  app.runtime().spawn_blocking(
      [done, runtime, archive = std::move(archive), dest = std::move(dest), record = std::move(record)] {
        try {
          auto steps = update::zip_extract_steps(
              [runtime](std::function<void()> task) { runtime->spawn_blocking(std::move(task)); });
          done->set_value(update::extract_atomic(archive, dest, record, steps));
        } catch (...) {
          done->set_exception(std::current_exception());
        }
      });
  try {
    return result.get();
  } catch (const std::exception& e) {
    return std::unexpected(std::string("extraction task failed: ") + e.what());
  }
}

// Steps after the download: extraction with its state file (the file manifest taken from the
// unpack, so the tree is not walked again), then the archive deleted. The state file is made
// current once the swap is on the disk and before the old tree is removed, so that a run killed
// while that removal goes on has recorded the new game. Errors are the command's texts.
Answer install_archive(App& app, Branch branch, const update::Manifest& manifest, const fsys::path& archive) {
  update::EmitSink(app).report(0, 0, update::UpdatePhase::Extract);
  log::info(root, "start_update: extracting archive");
  const auto dir = install::game_dir(branch);
  install::InstalledState state{manifest.version, manifest.platform, install::path_text(dir), config::utc_now_iso(),
                                std::nullopt};
  auto record = update::state_file_record(branch, std::move(state));
  record.put_aside = [put_aside = std::move(record.put_aside)](install::FileManifest files) {
    log::info(root, "start_update: captured file manifest ({} files)", files.size());
    return put_aside(std::move(files));
  };
  // The download is of no more use once the new game is recorded; it goes before the old tree, so
  // that a run killed during that removal leaves no archive behind.
  record.recorded = [archive] {
    std::error_code ignored;
    fsys::remove(archive, ignored);
  };
  auto extracted = extract_on_blocking_pool(app, archive, dir, std::move(record));
  if (!extracted) return fail(extracted.error());
  if (!*extracted) {
    const auto& error = extracted->error();
    if (error.kind != UpdateError::Kind::Record) log::warn(root, "start_update: extract failed: {}", error.message());
    return fail(error.message());
  }
  return ok_null();
}

// Whether the path's metadata (links followed) can be read at all.
bool metadata_readable(const fsys::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// Removes `dir` with everything in it; the system's error text when that fails.
std::optional<std::string> remove_tree(const fsys::path& dir) {
  std::error_code ec;
  fsys::remove_all(dir, ec);
  if (!ec) return std::nullopt;
  log::warn(root, "uninstall_game: rmdir failed: {}", install::os_error_text(ec));
  return install::os_error_text(ec);
}

}  // namespace

Answer check_for_update(App&, const Args&) {
  const auto settings = settings::read();
  const Branch branch = effective_branch(settings);
  log::info(root, "check_for_update: invoked (branch={}, dev_mode_unlocked={})", branch_name(branch),
            settings.dev_mode_unlocked);
  auto installed = install::read_state(branch);
  if (!installed) return fail(installed.error().message());
  const auto release = update::check_manifest(config::platform_name, branch, branch_token(branch));
  if (!release) log::warn(root, "check_for_update: network error: {}", release.error().message());
  Json status = update::update_status(*installed, release, config::utc_now_iso());
  log::info(root, "check_for_update: result kind={}", status["kind"].get<std::string>());
  return status;
}

Answer start_update(App& app, const Args&) {
  const auto settings = settings::read();
  const Branch branch = effective_branch(settings);
  log::info(root, "start_update: invoked (branch={})", branch_name(branch));
  auto running = update::InstallActivity::global().begin_update();
  if (!running) {
    log::warn(root, "start_update: refused, another install run is active");
    return fail(std::string(update::kUpdateInProgress));
  }
  const auto start = std::chrono::steady_clock::now();

  auto release = update::check_manifest(config::platform_name, branch, branch_token(branch));
  if (!release) return fail(release.error().message());
  if (!*release) return fail("No release available");
  const auto& manifest = **release;
  log::info(root, "start_update: targeting version={}", manifest.version);

  const auto downloads = update::downloads_dir(branch);
  std::error_code ec;
  fsys::create_directories(downloads, ec);
  if (ec) return fail(install::os_error_text(ec));
  const auto archive = downloads / update::local_download_filename(manifest);
  update::EmitSink progress(app);
  if (auto fetched = update::download_and_verify(manifest, archive, progress); !fetched) {
    log::warn(root, "start_update: download failed: {}", fetched.error().message());
    return fail(fetched.error().message());
  }
  auto installed = install_archive(app, branch, manifest, archive);
  if (!installed) return installed;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  log::info(root, "start_update: completed version={} in {}ms", manifest.version, ms.count());
  return ok_null();
}

Answer verify_install(App&, const Args&) {
  log::info(root, "verify_install: invoked");
  const Branch branch = effective_branch(settings::read());
  auto installed = install::read_state(branch);
  if (!installed) return fail(installed.error().message());
  if (!*installed) {
    log::info(root, "verify_install: no state file, treating as not_installed");
    return update::integrity_report("not_installed");
  }
  const auto& state = **installed;
  if (!metadata_readable(state.installed_path)) {
    log::warn(root, "verify_install: state present but game_dir {} missing", state.installed_path);
    return update::integrity_report("game_dir_missing");
  }
  if (!state.file_manifest) {
    log::info(root, "verify_install: state has no file manifest (pre-P3d install)");
    return update::integrity_report("no_manifest");
  }
  const auto check = install::verify_against_manifest(state.installed_path, *state.file_manifest);
  if (!check.ok()) {
    log::warn(root, "verify_install: {} missing, {} wrong-size", check.missing.size(), check.wrong_size.size());
    return update::integrity_mismatch(check);
  }
  log::info(root, "verify_install: {} files verified OK", state.file_manifest->size());
  return update::integrity_ok(state.file_manifest->size());
}

Answer uninstall_game(App&, const Args&) {
  const Branch branch = effective_branch(settings::read());
  const auto dir = install::game_dir(branch);
  log::info(root, "uninstall_game: target {}", dir.string());
  auto busy = update::InstallActivity::global().begin_maintenance();
  if (!busy) return fail(std::string(update::kUpdateInProgress));
  // What an interrupted install left beside the folder (a whole installation, possibly) goes
  // first: a game folder removed before it would let the next start take a leftover ".old" for the
  // installation.
  for (const char* suffix : {"old", "new"}) {
    const auto leftover = *update::sibling(dir, suffix);
    if (!fsys::exists(fsys::symlink_status(leftover))) continue;
    // The start-up's own removal of leftovers may be taking it away at the same time.
    if (auto failed = remove_tree(leftover); failed && fsys::exists(fsys::symlink_status(leftover))) return fail(*failed);
    log::info(root, "uninstall_game: removed {}", leftover.string());
  }
  if (!metadata_readable(dir)) {
    log::info(root, "uninstall_game: game directory not present, nothing to remove");
  } else {
    if (auto failed = remove_tree(dir)) return fail(*failed);
    log::info(root, "uninstall_game: removed game directory");
  }
  install::drop_state_aside(branch);
  std::error_code ignored;
  fsys::remove(install::launcher_state_path(branch), ignored);
  return ok_null();
}

Answer reset_launcher_state(App&, const Args&) {
  const Branch branch = effective_branch(settings::read());
  const auto path = install::launcher_state_path(branch);
  log::info(root, "reset_launcher_state: removing {}", path.string());
  auto busy = update::InstallActivity::global().begin_maintenance();
  if (!busy) return fail(std::string(update::kUpdateInProgress));
  // A state put aside would otherwise be taken for a finished install at the next start.
  install::drop_state_aside(branch);
  std::error_code ec;
  if (fsys::remove(path, ec)) {
    log::info(root, "reset_launcher_state: removed");
  } else if (!ec) {
    log::info(root, "reset_launcher_state: nothing to remove");
  } else {
    log::warn(root, "reset_launcher_state: failed: {}", install::os_error_text(ec));
    return fail(install::os_error_text(ec));
  }
  return ok_null();
}

Answer open_install_folder(App& app, const Args&) {
  const auto dir = install::game_dir(effective_branch(settings::read()));
  std::error_code ec;
  fsys::create_directories(dir, ec);
  if (ec) return fail(install::os_error_text(ec));
  if (auto opened = app.opener().open_folder(dir); !opened) return fail(opened.error());
  return ok_null();
}

}  // namespace brimvale::cmd
