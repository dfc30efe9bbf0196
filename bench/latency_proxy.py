#!/usr/bin/env python3
"""A TCP proxy on 127.0.0.1 that puts a network's round trip between a
client and a server on this machine (stdlib only).

Every byte reaches the other side half an RTT after the proxy read it, in
order, each way; the first byte of a new connection leaves no earlier than
one RTT after the client connected, as if its TCP handshake had crossed
that network. An end of stream crosses with the same delay.

    latency_proxy.py RTT_MS UPSTREAM_PORT

Prints its port on one line, then runs until standard input closes; a line
"count" on it is answered with the number of connections accepted so far.
"""
import asyncio
import collections
import socket
import sys
import time

# The event loop wakes up to a millisecond late (epoll counts milliseconds):
# a timer fires this much early and the rest is slept precisely, so that the
# loop's rounding adds nothing to a crossing.
EARLY = 0.002


class Direction(asyncio.Protocol):
    """One side's socket: what it reads goes out on the peer's socket."""

    def __init__(self, loop, half, ready_at):
        self.loop = loop
        self.half = half
        self.ready_at = ready_at  # the handshake's end: nothing leaves before it
        self.peer = None  # the Direction of the other socket
        self.transport = None
        self.pending = collections.deque()  # (due, bytes, or None for the end)
        self.timer = None
        self.closed = False

    def connection_made(self, transport):
        self.transport = transport
        transport.get_extra_info("socket").setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def data_received(self, data):
        self.queue(data)

    def eof_received(self):
        self.queue(None)
        return True  # the peer's half-close comes with the delay, not now

    def connection_lost(self, exc):
        if not self.closed:
            self.queue(None)

    def queue(self, data):
        due = max(self.loop.time(), self.ready_at) + self.half
        self.pending.append((due, data))
        if self.timer is None:
            self.timer = self.loop.call_at(due - EARLY, self.flush)

    # One timer per direction, so that chunks leave in the order they came.
    def flush(self):
        self.timer = None
        if self.pending and self.pending[0][0] > self.loop.time():
            time.sleep(max(0.0, self.pending[0][0] - self.loop.time()))
        now = self.loop.time()
        while self.pending and self.pending[0][0] <= now:
            _, data = self.pending.popleft()
            if self.peer is None or self.peer.transport is None or self.peer.transport.is_closing():
                continue
            if data is None:
                self.closed = True
                try:
                    self.peer.transport.write_eof()
                except OSError:  # the peer is gone already
                    self.peer.transport.close()
                continue
            self.peer.transport.write(data)
        if self.pending:
            self.timer = self.loop.call_at(self.pending[0][0] - EARLY, self.flush)


async def main():
    rtt = float(sys.argv[1]) / 1000
    upstream = int(sys.argv[2])
    loop = asyncio.get_running_loop()

    async def accepted(client_sock):
        ready_at = loop.time() + rtt
        client = Direction(loop, rtt / 2, ready_at)
        server = Direction(loop, rtt / 2, ready_at)
        client.peer, server.peer = server, client
        await loop.connect_accepted_socket(lambda: client, client_sock)
        try:
            await loop.create_connection(lambda: server, "127.0.0.1", upstream)
        except OSError:
            client.transport.close()

    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(128)
    listener.setblocking(False)

    connections = 0

    async def serve():
        nonlocal connections
        while True:
            sock, _ = await loop.sock_accept(listener)
            sock.setblocking(False)
            connections += 1
            loop.create_task(accepted(sock))

    print(listener.getsockname()[1], flush=True)
    server_task = loop.create_task(serve())
    while line := await loop.run_in_executor(None, sys.stdin.readline):
        if line.strip() == "count":
            print(connections, flush=True)
    server_task.cancel()


if __name__ == "__main__":
    asyncio.run(main())
