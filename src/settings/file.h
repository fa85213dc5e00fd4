// What settings.cpp and batch.cpp share: the lock of every change, and the file's own reader.
#pragma once

#include <expected>
#include <mutex>

#include "settings/settings.h"

namespace brimvale::settings::file {

// SETTINGS_WRITE_LOCK: held from before a change's read until after its write.
std::mutex& write_lock();

// The settings file as it is on the disk, whatever batch is in force on this thread.
std::expected<LauncherSettings, SettingsError> read();

}  // namespace brimvale::settings::file
