/*
 * Builds the host's start-up configuration from the build constants. The content security policy
 * is the fixed base text plus the origin cut from the API address, so pages may reach that server
 * whatever path the address carries.
 */
#include "desktop/app_config.h"

#include "config/build_config.h"

namespace qb {

std::string url_origin(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string();
  // Searching starts behind "://" so its slashes don't count; without a path the result is npos
  // and substr keeps everything.
  const std::size_t host_end = url.find_first_of("/?#", scheme_end + 3);
  return std::string(url.substr(0, host_end));
}

std::string content_security_policy() {
  return std::string(config::CSP_BASE) + " " + url_origin(config::API_BASE);
}

platform::HostConfig host_config() {
  platform::HostConfig c;
  c.identifier = config::APP_IDENTIFIER;
  c.product_name = config::PRODUCT_NAME;
  c.version = config::APP_VERSION;
  c.window.label = config::WINDOW_LABEL;
  c.window.title = config::PRODUCT_NAME;
  c.window.page = config::WINDOW_PAGE;
  c.window.width = config::WINDOW_WIDTH;
  c.window.height = config::WINDOW_HEIGHT;
  // Starts hidden; show_board places the window before showing it.
  c.window.visible = false;
  c.window.decorations = false;
  c.window.transparent = true;
  c.window.always_on_top = true;
  c.window.skip_taskbar = true;
  c.window.resizable = false;
  c.window.focus = true;
  c.csp = content_security_policy();
  // Empty: the window and tray icon are the embedded product logo.
  c.icon_path = "";
  c.autostart_args = {config::AUTOSTART_ARG};
  return c;
}

}  // namespace qb
