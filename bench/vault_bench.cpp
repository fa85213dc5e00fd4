// Vault load and save through the real Secret Service (run it on an unlocked keyring:
// bench/accounts.py does), median of N each, against the bare keychain read and write of the same
// text: the ratio is what parsing, repair and the size check add to the keychain's own cost.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "auth/vault.h"
#include "log/log.h"
#include "shell/linux/secret_service.h"

using namespace brimvale;

namespace {

template <class F>
double median_ms(int n, F&& f) {
  std::vector<double> times;
  for (int i = 0; i < n; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    if (!f()) {
      std::fprintf(stderr, "vault_bench: a keychain call failed\n");
      std::exit(1);
    }
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::ranges::sort(times);
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 100;
  log::Options quiet;
  quiet.console = nullptr;
  log::init(quiet);
  shell::SecretServiceStore store;

  // A full vault: three sessions with service-sized tokens.
  auth::StoredAccountVault vault;
  const auto now = auth::unix_now();
  for (int i = 1; i <= 3; ++i) {
    vault.sessions.push_back({std::string(400, char('a' + i)), std::string(200, 'g'), 1000 + i, "Player " + std::to_string(i),
                              i == 3 ? "dev" : "prod", now + 86400 * i});
  }
  vault.active_by_branch = {{"prod", 1002}, {"dev", 1003}};
  const std::string text = *auth::vault_text(vault);
  const std::string label = "vault bench";

  std::lock_guard lock(auth::auth_lock());
  const double save = median_ms(n, [&] { return auth::save_vault_unlocked(store, vault).has_value(); });
  const double load = median_ms(n, [&] { return !auth::load_vault_unlocked(store, now).store_error; });
  const double raw_write = median_ms(n, [&] {
    return store.write(auth::kVaultService, auth::kVaultAccount, label, text).has_value();
  });
  const double raw_read = median_ms(n, [&] { return store.read(auth::kVaultService, auth::kVaultAccount).has_value(); });
  // What every changing account operation does: a load, then a save (the keychain is slower to
  // read right after a write than in a run of reads).
  const double cycle = median_ms(n, [&] {
    return !auth::load_vault_unlocked(store, now).store_error && auth::save_vault_unlocked(store, vault).has_value();
  });

  if (!auth::save_vault_unlocked(store, auth::StoredAccountVault{})) return 1;  // leave an empty vault behind

  std::printf("vault save (%zu bytes), median of %d: %.3f ms; bare keychain write %.3f ms; ratio %.2f\n", text.size(), n,
              save, raw_write, save / raw_write);
  std::printf("vault load, median of %d: %.3f ms; bare keychain read %.3f ms; ratio %.2f\n", n, load, raw_read,
              load / raw_read);
  std::printf("vault load then save, median of %d: %.3f ms\n", n, cycle);
}
