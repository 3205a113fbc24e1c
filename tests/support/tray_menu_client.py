"""Reads and clicks a StatusNotifier item's menu over the session bus, as a tray host would."""

import time

from gi.repository import Gio, GLib


def connect(address):
    flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
    return Gio.DBusConnection.new_for_address_sync(address, flags, None, None)


def item_properties(bus, name, path):
    reply = bus.call_sync(name, path, "org.freedesktop.DBus.Properties", "GetAll",
                          GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)), None, Gio.DBusCallFlags.NONE,
                          5000, None)
    return reply.unpack()[0]


def menu_items(bus, name, menu_path):
    """(id, properties) of the top-level menu items, in order."""
    reply = bus.call_sync(name, menu_path, "com.canonical.dbusmenu", "GetLayout",
                          GLib.Variant("(iias)", (0, -1, [])), None, Gio.DBusCallFlags.NONE, 5000, None)
    _, (_, _, children) = reply.unpack()
    return [(child[0], child[1]) for child in children]


def click(bus, name, menu_path, item_id, ends_program=False):
    """A click on one item. With `ends_program`, the program may end before it answers."""
    try:
        bus.call_sync(name, menu_path, "com.canonical.dbusmenu", "Event",
                      GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("i", 0), int(time.time()))), None,
                      Gio.DBusCallFlags.NONE, 5000, None)
    except GLib.Error as error:
        if not (ends_program and "NoReply" in error.message):
            raise
