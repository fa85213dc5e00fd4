# Build configuration of the launcher. These are TEST values: a release build overrides each one at
# configure time, e.g. cmake -DBRIMVALE_TEST_BRANCH_TOKEN=... . None of them is ever logged or shown.

# Default service base (one https origin, no path, no trailing slash) for the launcher and news APIs.
set(BRIMVALE_SERVICE_BASE "https://services.brimvale.invalid" CACHE STRING "default service base URL")
# Branch access tokens (64 lower-case hex characters each).
set(BRIMVALE_TEST_BRANCH_TOKEN "e009f2fe3a81a84ce4f70fc87a71f26a9aebf32a582eb19ed3edafc430adaa98" CACHE STRING "test branch token")
set(BRIMVALE_DEV_BRANCH_TOKEN "510ae045c0951fa0113f827b497cb21f2fd8f15de711672b8c7685d9095011f7" CACHE STRING "dev branch token")
# SHA-256 of the developer-mode password (the test password is "brimvale-dev-mode").
set(BRIMVALE_DEV_MODE_DIGEST "4953216c60de577f32e5ccc3862bf63b92dc0998589a7c8bb4d518266f2a78e9" CACHE STRING "developer-mode password digest")
# Game-server hosts (IPv4 addresses; the port depends on the branch). Loopback addresses of their own
# here, so the fixed ports of the status probe never clash with anything on 127.0.0.1.
# (A build folder configured when the defaults were host names takes the new defaults.)
foreach(var BRIMVALE_RELEASE_GAME_SERVER_HOST BRIMVALE_TEST_GAME_SERVER_HOST)
  if("${${var}}" MATCHES "\\.brimvale\\.invalid$")
    unset(${var} CACHE)
  endif()
endforeach()
set(BRIMVALE_RELEASE_GAME_SERVER_HOST "127.0.0.2" CACHE STRING "release game-server host")
set(BRIMVALE_TEST_GAME_SERVER_HOST "127.0.0.3" CACHE STRING "test game-server host")
# Self-updater: release host (origin) and public key (base64 of a minisign public key file).
set(BRIMVALE_RELEASE_HOST "https://releases.brimvale.invalid" CACHE STRING "launcher release host")
set(BRIMVALE_UPDATER_PUBKEY "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMzdFNzBDQ0VFQzMzOUEzNApSV1EwbWpQc3pnem5OOFloOExIalV1dGJCOUlBYWhLRmg2VjVzY3FpbnYrVUpTeUVSWkRyME1xRgo=" CACHE STRING "self-updater public key")
# Application identifier (reverse DNS) and product name.
set(BRIMVALE_IDENTIFIER "com.brimvale.launcherapp" CACHE STRING "application identifier")
# The maker, as the package information names it.
set(BRIMVALE_AUTHORS "Brimvale Games" CACHE STRING "package authors")
