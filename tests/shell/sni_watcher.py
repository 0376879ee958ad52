#!/usr/bin/python3
"""A StatusNotifierItem watcher and host on the session bus, as a desktop
panel runs one, for the tray icon's tests.

It owns org.kde.StatusNotifierWatcher, says a host is registered, and for each
item that registers prints one line on stdout:
    item <id> <status> <title> pixmaps=<n> icon=<digest> menu=<object path>
and one line "icon <digest>" each time the item announces a new icon. It
prints "ready" once it owns its name, and ends when stdin closes.
"""

import hashlib
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
PROPERTIES = "org.freedesktop.DBus.Properties"

# Qt reads the watcher's properties through an interface it builds from the
# introspection data, so the properties must be declared there.
INTROSPECTION = """<!DOCTYPE node PUBLIC "-//freedesktop//DTD D-BUS Object Introspection 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd">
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
  <interface name="org.freedesktop.DBus.Properties">
    <method name="Get"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <method name="GetAll"><arg type="s" direction="in"/><arg type="a{sv}" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.DBus.Introspectable">
    <method name="Introspect"><arg type="s" direction="out"/></method>
  </interface>
</node>
"""


def say(line):
    print(line, flush=True)


def icon_digest(pixmaps):
    digest = hashlib.sha1()
    for width, height, data in pixmaps:
        digest.update(b"%d:%d:" % (width, height))
        digest.update(bytes(data))
    return digest.hexdigest()[:12]


class Watcher(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.bus = bus
        self.items = []

    @dbus.service.method("org.freedesktop.DBus.Introspectable", out_signature="s")
    def Introspect(self):
        return INTROSPECTION

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        }

    @dbus.service.method(WATCHER, in_signature="s", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # The argument is a bus name (the item lives at /StatusNotifierItem)
        # or an object path on the caller's connection.
        if service.startswith("/"):
            name, path = sender, service
        else:
            name, path = service, "/StatusNotifierItem"
        self.items.append(name + path)
        self.StatusNotifierItemRegistered(name + path)
        # The caller waits for this call's reply: ask the item nothing before
        # returning (no introspection either).
        item = self.bus.get_object(name, path, introspect=False)
        self.bus.add_signal_receiver(lambda: self.new_icon(item), "NewIcon", ITEM, name, path)
        GLib.idle_add(self.report, item)

    @dbus.service.method(WATCHER, in_signature="s")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(WATCHER)
    def StatusNotifierHostRegistered(self):
        pass

    # The item's program may be waiting on this watcher meanwhile (a panel's
    # calls are asynchronous for that reason): never block on an item.
    def report(self, item):
        item.GetAll(ITEM, dbus_interface=PROPERTIES, reply_handler=self.print_item, error_handler=self.fail)
        return False

    def print_item(self, props):
        pixmaps = props.get("IconPixmap", [])
        say("item %s %s %s pixmaps=%d icon=%s menu=%s" % (
            props.get("Id", ""), props.get("Status", ""), props.get("Title", "").replace(" ", "_"),
            len(pixmaps), icon_digest(pixmaps), props.get("Menu", "")))

    def new_icon(self, item):
        item.Get(ITEM, "IconPixmap", dbus_interface=PROPERTIES,
                 reply_handler=lambda pixmaps: say("icon %s" % icon_digest(pixmaps)), error_handler=self.fail)

    @staticmethod
    def fail(error):
        say("error %s" % error)


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    watcher = Watcher(bus)
    name = dbus.service.BusName(WATCHER, bus, do_not_queue=True)
    loop = GLib.MainLoop()
    GLib.io_add_watch(sys.stdin, GLib.IO_HUP | GLib.IO_IN, lambda *_: loop.quit())
    say("ready")
    loop.run()
    del name, watcher


if __name__ == "__main__":
    main()
