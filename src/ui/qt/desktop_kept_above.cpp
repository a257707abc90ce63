#include "ui/qt/desktop_kept_above.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QString>
#include <cstdlib>
#include <memory>

namespace quorvane {

namespace {

struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
template <typename Reply>
using ReplyOwner = std::unique_ptr<Reply, FreeReply>;

KeptAbove onX11(xcb_connection_t* connection) {
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  if (screen == nullptr) return KeptAbove::NoWindowManager;
  // Both names asked at once, and only if some client made them: one round trip.
  auto intern = [connection](const char* name) {
    return xcb_intern_atom(connection, 1, static_cast<uint16_t>(std::char_traits<char>::length(name)), name);
  };
  const xcb_intern_atom_cookie_t supportedCookie = intern("_NET_SUPPORTED");
  const xcb_intern_atom_cookie_t aboveCookie = intern("_NET_WM_STATE_ABOVE");
  const ReplyOwner<xcb_intern_atom_reply_t> supported(xcb_intern_atom_reply(connection, supportedCookie, nullptr));
  const ReplyOwner<xcb_intern_atom_reply_t> above(xcb_intern_atom_reply(connection, aboveCookie, nullptr));
  if (!supported || supported->atom == XCB_ATOM_NONE) return KeptAbove::NoWindowManager;
  if (!above || above->atom == XCB_ATOM_NONE) return KeptAbove::WindowManagerLacksAbove;

  // The window manager's list of what it offers; a few dozen atoms, far below the bound.
  constexpr uint32_t kMostAtoms = 4096;
  const ReplyOwner<xcb_get_property_reply_t> list(xcb_get_property_reply(
      connection,
      xcb_get_property(connection, 0, screen->root, supported->atom, XCB_ATOM_ATOM, 0, kMostAtoms), nullptr));
  if (!list || list->type != XCB_ATOM_ATOM || list->format != 32) return KeptAbove::NoWindowManager;
  const int count = xcb_get_property_value_length(list.get()) / static_cast<int>(sizeof(xcb_atom_t));
  if (count == 0) return KeptAbove::NoWindowManager;
  const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(list.get()));
  for (int i = 0; i < count; ++i) {
    if (atoms[i] == above->atom) return KeptAbove::Yes;
  }
  return KeptAbove::WindowManagerLacksAbove;
}

}  // namespace

KeptAbove desktopKeepsWindowsAbove() {
  const QString platform = QGuiApplication::platformName();
  if (platform.startsWith(QLatin1String("wayland"))) return KeptAbove::WaylandWindow;
  if (platform == QLatin1String("xcb")) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 != nullptr && x11->connection() != nullptr) return onX11(x11->connection());
  }
  // Off screen, a frame buffer, a remote viewer: the window system there is the panel's alone.
  return KeptAbove::NotApplicable;
}

}  // namespace quorvane
