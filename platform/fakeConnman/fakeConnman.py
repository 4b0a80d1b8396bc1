#!/usr/bin/env python3
"""A stand-in for connman on a private bus, for tests and local runs.

    fakeConnman.py SCENARIO.json JOURNAL.jsonl

Serves "net.connman": the manager at "/", the Wi-Fi technology and one
object per service of the scenario. Every call it gets is appended to the
journal as one JSON line. The scenario (all keys optional):

  services: [{path, properties: {Name, Type, State, Strength, Security,
             Favorite, Ethernet: {Interface}}, passphrase, connectState,
             reportErrors: [...], connectError}]
  technology: {Tethering, TetheringIdentifier, TetheringPassphrase}
  errors: {METHOD: D-Bus error name}   (any method of the manager or the
          technology: it then answers with that error)
  rogueAgentCalls: true   (on Connect, a second bus client calls the agent
          first: RequestInput on its path, and on another path)

On Connect of a service with a passphrase, the registered agent is asked
through "RequestInput"; a wrong answer is reported with "ReportError"
"invalid-key" (and Connect still succeeds); each of reportErrors is reported
in turn while the agent answers Retry; otherwise the service reaches
connectState (default "online").
"""

import json
import os
import sys

import dbus
import dbus.bus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

CONNMAN = "net.connman"
MANAGER_IF = "net.connman.Manager"
TECHNOLOGY_IF = "net.connman.Technology"
SERVICE_IF = "net.connman.Service"
AGENT_IF = "net.connman.Agent"
TECHNOLOGY_PATH = "/net/connman/technology/wifi"


class Journal:
    def __init__(self, path):
        self._file = open(path, "a", buffering=1)

    def write(self, **entry):
        self._file.write(json.dumps(entry, sort_keys=True) + "\n")


def to_dbus(key, value):
    if key == "Strength":
        return dbus.Byte(value)
    if key == "Security":
        return dbus.Array(value, signature="s")
    if key == "Ethernet":
        return dbus.Dictionary(value, signature="sv")
    if isinstance(value, bool):
        return dbus.Boolean(value)
    return dbus.String(value)


def to_json(value):
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Byte, dbus.Int32, dbus.UInt32, int)):
        return int(value)
    if isinstance(value, dict):
        return {str(k): to_json(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [to_json(v) for v in value]
    return str(value)


def fail_if_asked(state, method):
    error = state.scenario.get("errors", {}).get(method)
    if error:
        raise dbus.DBusException("the scenario refuses " + method, name=error)


class State:
    def __init__(self, scenario, journal, bus):
        self.scenario = scenario
        self.journal = journal
        self.bus = bus
        self.agent = None  # (sender, path)
        self.services = []
        self.technology = {
            "Tethering": False, "TetheringIdentifier": "", "TetheringPassphrase": ""}
        self.technology.update(scenario.get("technology", {}))


class Manager(dbus.service.Object):
    def __init__(self, state):
        super().__init__(state.bus, "/")
        self.state = state

    @dbus.service.method(MANAGER_IF, in_signature="", out_signature="a(oa{sv})")
    def GetServices(self):
        self.state.journal.write(call="GetServices")
        fail_if_asked(self.state, "GetServices")
        return [(dbus.ObjectPath(s.path),
                 dbus.Dictionary({k: to_dbus(k, v) for k, v in s.properties.items()}, signature="sv"))
                for s in self.state.services]

    @dbus.service.method(MANAGER_IF, in_signature="o", out_signature="", sender_keyword="sender")
    def RegisterAgent(self, path, sender=None):
        self.state.journal.write(call="RegisterAgent", path=str(path))
        fail_if_asked(self.state, "RegisterAgent")
        self.state.agent = (sender, str(path))

    @dbus.service.method(MANAGER_IF, in_signature="o", out_signature="")
    def UnregisterAgent(self, path):
        self.state.journal.write(call="UnregisterAgent", path=str(path))
        fail_if_asked(self.state, "UnregisterAgent")
        self.state.agent = None


class Technology(dbus.service.Object):
    def __init__(self, state):
        super().__init__(state.bus, TECHNOLOGY_PATH)
        self.state = state

    @dbus.service.method(TECHNOLOGY_IF, in_signature="", out_signature="")
    def Scan(self):
        self.state.journal.write(call="Scan")
        fail_if_asked(self.state, "Scan")

    @dbus.service.method(TECHNOLOGY_IF, in_signature="", out_signature="a{sv}")
    def GetProperties(self):
        self.state.journal.write(call="GetProperties")
        fail_if_asked(self.state, "GetProperties")
        return dbus.Dictionary({k: to_dbus(k, v) for k, v in self.state.technology.items()}, signature="sv")

    @dbus.service.method(TECHNOLOGY_IF, in_signature="sv", out_signature="")
    def SetProperty(self, name, value):
        self.state.journal.write(call="SetProperty", name=str(name), value=to_json(value))
        fail_if_asked(self.state, "SetProperty")
        self.state.technology[str(name)] = to_json(value)


class Service(dbus.service.Object):
    def __init__(self, state, entry):
        self.path = entry["path"]
        super().__init__(state.bus, self.path)
        self.state = state
        self.entry = entry
        self.properties = dict(entry.get("properties", {}))

    def _agent(self, bus, sender, path):
        return dbus.Interface(bus.get_object(sender, path, introspect=False), AGENT_IF)

    def _rogue_calls(self, sender, path):
        rogue = dbus.bus.BusConnection(os.environ["DBUS_SYSTEM_BUS_ADDRESS"])
        for where in (path, "/other"):
            fields = dbus.Dictionary({"Passphrase": dbus.Dictionary({"Type": "psk"}, signature="sv")},
                                     signature="sv")
            try:
                reply = self._agent(rogue, sender, where).RequestInput(dbus.ObjectPath(self.path), fields,
                                                                      timeout=5)
                self.state.journal.write(call="rogue.RequestInput", path=where, reply=to_json(reply))
            except dbus.DBusException as error:
                self.state.journal.write(call="rogue.RequestInput", path=where, error=error.get_dbus_name())
        rogue.close()

    @dbus.service.method(SERVICE_IF, in_signature="", out_signature="")
    def Connect(self):
        self.state.journal.write(call="Connect", path=self.path)
        if self.entry.get("connectError"):
            raise dbus.DBusException("connect refused", name=self.entry["connectError"])
        agent = self.state.agent
        if agent and self.state.scenario.get("rogueAgentCalls"):
            self._rogue_calls(*agent)
        if agent and "passphrase" in self.entry:
            fields = dbus.Dictionary({"Passphrase": dbus.Dictionary({"Type": "psk", "Requirement": "mandatory"},
                                                                    signature="sv")}, signature="sv")
            reply = self._agent(self.state.bus, *agent).RequestInput(dbus.ObjectPath(self.path), fields,
                                                                     timeout=5)
            self.state.journal.write(call="agent.RequestInput", reply=to_json(reply))
            if str(reply.get("Passphrase", "")) != self.entry["passphrase"]:
                self._report(agent, "invalid-key")
                return
        for error in self.entry.get("reportErrors", []):
            if agent is None or self._report(agent, error) != "retry":
                raise dbus.DBusException("connect failed", name="net.connman.Error.Failed")
        self.properties["State"] = self.entry.get("connectState", "online")

    def _report(self, agent, error):
        try:
            self._agent(self.state.bus, *agent).ReportError(dbus.ObjectPath(self.path), error, timeout=5)
            self.state.journal.write(call="agent.ReportError", error=error, answer="reply")
            return "reply"
        except dbus.DBusException as failure:
            self.state.journal.write(call="agent.ReportError", error=error, answer=failure.get_dbus_name())
            return "retry" if failure.get_dbus_name() == "net.connman.Agent.Error.Retry" else "error"

    @dbus.service.method(SERVICE_IF, in_signature="", out_signature="")
    def Disconnect(self):
        self.state.journal.write(call="Disconnect", path=self.path)
        self.properties["State"] = "idle"

    @dbus.service.method(SERVICE_IF, in_signature="", out_signature="")
    def Remove(self):
        self.state.journal.write(call="Remove", path=self.path)
        if self.entry.get("removeError"):
            raise dbus.DBusException("remove refused", name=self.entry["removeError"])
        self.state.services.remove(self)
        self.remove_from_connection()


def main():
    if len(sys.argv) != 3:
        sys.stderr.write("usage: fakeConnman.py SCENARIO.json JOURNAL.jsonl\n")
        return 2
    with open(sys.argv[1]) as scenario_file:
        scenario = json.load(scenario_file)
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(os.environ["DBUS_SYSTEM_BUS_ADDRESS"])
    state = State(scenario, Journal(sys.argv[2]), bus)
    objects = [Manager(state), Technology(state)]
    state.services = [Service(state, entry) for entry in scenario.get("services", [])]
    name = dbus.service.BusName(CONNMAN, bus)
    print("fake connman: serving net.connman", flush=True)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    loop.run()
    del name, objects
    return 0


if __name__ == "__main__":
    sys.exit(main())
