#!/usr/bin/env python3
"""A loopback relay to the test server that falls silent on request, for the window's
fault check under wine: it passes bytes both ways until the file FREEZE exists, then
holds every byte, as a server stuck in a statement would. PORT_FILE.quiet holds the
connections it took and the seconds since it last passed a byte, so that the test can
tell when the window's connects are done.
   silent-relay.py SERVER_PORT PORT_FILE FREEZE"""
import os
import selectors
import socket
import sys
import time

server_port, port_file, freeze = int(sys.argv[1]), sys.argv[2], sys.argv[3]
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen()
with open(port_file + ".tmp", "w") as f:
    f.write(str(listener.getsockname()[1]))
os.rename(port_file + ".tmp", port_file)

selector = selectors.DefaultSelector()
selector.register(listener, selectors.EVENT_READ)
peers = {}
accepted = 0
last = time.monotonic()
while True:
    with open(port_file + ".quiet.tmp", "w") as f:
        f.write("%d %.1f" % (accepted, time.monotonic() - last))
    os.rename(port_file + ".quiet.tmp", port_file + ".quiet")
    for key, _ in selector.select(timeout=0.1):
        if key.fileobj is listener:
            client, _ = listener.accept()
            upstream = socket.create_connection(("127.0.0.1", server_port))
            peers[client], peers[upstream] = upstream, client
            selector.register(client, selectors.EVENT_READ)
            selector.register(upstream, selectors.EVENT_READ)
            accepted += 1
            last = time.monotonic()
            continue
        if os.path.exists(freeze):
            # Readable but held: wait instead of spinning on it.
            time.sleep(0.05)
            continue
        sock = key.fileobj
        data = b""
        try:
            data = sock.recv(65536)
        except OSError:
            pass
        if data:
            peers[sock].sendall(data)
            last = time.monotonic()
        else:
            other = peers.pop(sock)
            peers.pop(other, None)
            for end in (sock, other):
                selector.unregister(end)
                end.close()
