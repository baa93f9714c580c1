#!/usr/bin/python3
"""Drops a file on an X window the way a file manager does (the XDND protocol, version 5).

    xdnd_drop.py WINDOW PATH

WINDOW is the target's window id (as xdotool prints it), PATH the file or folder dropped. The
script acts as the drag source: XdndEnter with the type text/uri-list, XdndPosition over the
window's centre, XdndDrop once the target accepts, then it answers the target's request for
the XdndSelection with the URI of PATH and waits for XdndFinished. Exits 1 when the target
refuses or does not answer within 5 seconds.
"""
import sys
import time
import urllib.parse

from Xlib import X, Xatom, display
from Xlib.protocol import event

XDND_VERSION = 5


def main():
    target_id = int(sys.argv[1])
    uri = "file://" + urllib.parse.quote(sys.argv[2]) + "\r\n"
    d = display.Display()
    atom = lambda name: d.intern_atom(name)
    target = d.create_resource_object("window", target_id)
    source = d.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
    uri_list = atom("text/uri-list")
    source.set_selection_owner(atom("XdndSelection"), X.CurrentTime)

    def send(name, data):
        message = event.ClientMessage(window=target, client_type=atom(name),
                                      data=(32, [source.id] + data))
        target.send_event(message)
        d.flush()

    geometry = target.get_geometry()
    centre = d.screen().root.translate_coords(target, geometry.width // 2, geometry.height // 2)
    root_x, root_y = centre.x, centre.y
    send("XdndEnter", [XDND_VERSION << 24, uri_list, 0, 0])
    send("XdndPosition", [0, (root_x << 16) | root_y, X.CurrentTime, atom("XdndActionCopy")])
    deadline = time.time() + 5
    dropped = False
    while time.time() < deadline:
        if not d.pending_events():
            time.sleep(0.01)
            continue
        e = d.next_event()
        if e.type == X.ClientMessage and e.client_type == atom("XdndStatus") and not dropped:
            if not e.data[1][1] & 1:
                print("xdnd_drop: the window refuses the drop", file=sys.stderr)
                return 1
            send("XdndDrop", [0, X.CurrentTime, 0, 0])
            dropped = True
        elif e.type == X.SelectionRequest:
            e.requestor.change_property(e.property, e.target, 8, uri.encode())
            reply = event.SelectionNotify(time=e.time, requestor=e.requestor,
                                          selection=e.selection, target=e.target,
                                          property=e.property)
            e.requestor.send_event(reply)
            d.flush()
        elif e.type == X.ClientMessage and e.client_type == atom("XdndFinished"):
            return 0
    print("xdnd_drop: no answer from the window", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
