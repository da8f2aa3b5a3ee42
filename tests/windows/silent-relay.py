#!/usr/bin/env python3
"""A loopback relay to the test server that falls silent on request, for the window's
fault check under wine: it passes bytes both ways until the file FREEZE exists, then
holds every byte, as a server stuck in a statement would.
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
while True:
    for key, _ in selector.select(timeout=0.1):
        if key.fileobj is listener:
            client, _ = listener.accept()
            upstream = socket.create_connection(("127.0.0.1", server_port))
            peers[client], peers[upstream] = upstream, client
            selector.register(client, selectors.EVENT_READ)
            selector.register(upstream, selectors.EVENT_READ)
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
        else:
            other = peers.pop(sock)
            peers.pop(other, None)
            for end in (sock, other):
                selector.unregister(end)
                end.close()
