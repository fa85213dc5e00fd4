"""A stand-in tray host for the window tests, where no desktop panel runs: it takes the
StatusNotifierWatcher name on the session bus, accepts the items that register, reads each item's
icon the way panels do (an icon name that is a file path is loaded from that file; any other name
from the icon theme, with the item's theme path searched first; else the item's pixmaps), and
draws it in a window of two panel strips, a light one and a dark one, at the sizes panels use.

Runs under a Python with GObject introspection (Debian's python3-gi). Prints one JSON line per
event on standard output: {"ready": true} once it owns the watcher name; {"item": {...}} with the
item's properties when one registers; {"shown": {...}} with the window's title and, for each panel
strip, its colour, its top and the squares where the icon was drawn, once the window has drawn it."""
import json
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GdkPixbuf, Gio, GLib, Gtk  # noqa: E402

TITLE = "Brimvale tray stand-in"
# Panel colours: a light panel (the common light themes) and a dark one.
STRIPS = [("light", (0xef, 0xf0, 0xf1)), ("dark", (0x23, 0x23, 0x26))]
SIZES = [16, 22, 24, 32, 48]
STRIP_HEIGHT = 64
GAP = 16

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""


def say(**event):
    print(json.dumps(event), flush=True)


def plain(value):
    """A GVariant's value as JSON can hold it (pixmaps as their sizes only)."""
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, bytes):
        return len(value)
    return value


class Host:
    def __init__(self, bus):
        self.bus = bus
        self.items = []
        self.pixbufs = {}  # size -> pixbuf of the registered item's icon
        self.window = None

    # ---- the watcher ----
    def on_call(self, connection, sender, path, interface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            arg = params.unpack()[0]
            # The argument is the item's bus name, or its object path on the caller's connection.
            service, item_path = (sender, arg) if arg.startswith("/") else (arg, "/StatusNotifierItem")
            self.items.append(f"{service}{item_path}")
            invocation.return_value(None)
            connection.emit_signal(None, path, interface, "StatusNotifierItemRegistered",
                                   GLib.Variant("(s)", (self.items[-1],)))
            self.read_item(service, item_path)
        else:
            invocation.return_value(None)

    def on_get(self, connection, sender, path, interface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", self.items)
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    # ---- the item ----
    def read_item(self, service, path):
        reply = self.bus.call_sync(service, path, "org.freedesktop.DBus.Properties", "GetAll",
                                   GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)), None,
                                   Gio.DBusCallFlags.NONE, 60000, None)
        props = reply.unpack()[0]
        say(item={k: plain(v) for k, v in props.items()})
        for size in SIZES:
            self.pixbufs[size] = self.load_icon(props, size)
        self.show()

    @staticmethod
    def load_icon(props, size):
        name = props.get("IconName") or ""
        if name.startswith("/"):
            return GdkPixbuf.Pixbuf.new_from_file_at_scale(name, size, size, True)
        if name:
            theme = Gtk.IconTheme.get_default()
            if props.get("IconThemePath"):
                theme.prepend_search_path(props["IconThemePath"])
            info = theme.lookup_icon(name, size, Gtk.IconLookupFlags.FORCE_SIZE)
            if info:
                return info.load_icon()
        pixmaps = props.get("IconPixmap") or []
        if pixmaps:
            w, h, argb = max(pixmaps, key=lambda p: p[0])
            rgba = bytearray(len(argb))
            for i in range(0, len(argb), 4):  # network-order ARGB to RGBA
                rgba[i:i + 4] = bytes((argb[i + 1], argb[i + 2], argb[i + 3], argb[i]))
            pix = GdkPixbuf.Pixbuf.new_from_bytes(GLib.Bytes.new(bytes(rgba)), GdkPixbuf.Colorspace.RGB, True, 8,
                                                  w, h, w * 4)
            return pix.scale_simple(size, size, GdkPixbuf.InterpType.BILINEAR)
        return None

    # ---- the panel strips ----
    def boxes(self):
        out = {}
        for row, (strip, _) in enumerate(STRIPS):
            x = GAP
            for size in SIZES:
                out.setdefault(strip, []).append([x, row * STRIP_HEIGHT + (STRIP_HEIGHT - size) // 2, size, size])
                x += size + GAP
        return out

    def show(self):
        if self.window:
            return
        width = GAP + sum(size + GAP for size in SIZES)
        css = Gtk.CssProvider()
        css.load_from_data("".join(f".panel-{name} {{ background-color: #{r:02x}{g:02x}{b:02x}; }}"
                                   for name, (r, g, b) in STRIPS).encode())
        Gtk.StyleContext.add_provider_for_screen(Gdk.Screen.get_default(), css,
                                                 Gtk.STYLE_PROVIDER_PRIORITY_APPLICATION)
        self.window = Gtk.Window(title=TITLE)
        self.window.set_resizable(False)
        column = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
        boxes = self.boxes()
        for row, (strip, _) in enumerate(STRIPS):
            panel = Gtk.EventBox()
            panel.get_style_context().add_class(f"panel-{strip}")
            place = Gtk.Fixed()
            place.set_size_request(width, STRIP_HEIGHT)
            for size, (x, y, w, h) in zip(SIZES, boxes[strip]):
                pix = self.pixbufs.get(size)
                if pix:
                    # centred in its square, as panels place an icon that is not square
                    place.put(Gtk.Image.new_from_pixbuf(pix), x + (w - pix.get_width()) // 2,
                              y - row * STRIP_HEIGHT + (h - pix.get_height()) // 2)
            panel.add(place)
            column.pack_start(panel, False, False, 0)
        self.window.add(column)
        self.window.connect("map-event", self.mapped)
        self.window.show_all()

    def mapped(self, *_):
        panels = [{"name": strip, "rgb": rgb, "y": row * STRIP_HEIGHT, "boxes": self.boxes()[strip]}
                  for row, (strip, rgb) in enumerate(STRIPS)]
        say(shown={"title": TITLE, "panels": panels,
                   "drawn": {str(s): p is not None for s, p in self.pixbufs.items()}})
        return False


def main():
    Gtk.init(sys.argv)
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    host = Host(bus)
    info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
    bus.register_object("/StatusNotifierWatcher", info, host.on_call, host.on_get, None)

    def acquired(*_):
        say(ready=True)

    def lost(*_):
        say(error="the StatusNotifierWatcher name is taken")
        Gtk.main_quit()

    Gio.bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.DO_NOT_QUEUE,
                                   acquired, lost)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, Gtk.main_quit)
    Gtk.main()
    return 0


if __name__ == "__main__":
    os.environ.setdefault("NO_AT_BRIDGE", "1")
    sys.exit(main())
