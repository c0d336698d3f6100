#!/usr/bin/env python3
"""The other end of the web datagram link, for the tests.

usage: web_peer.py MODE OWN_PATH PEER_PATH [ARGS]

Binds a Unix datagram socket to OWN_PATH, talks to PEER_PATH, prints one
line per datagram received and exits 0 (1 on a time-out).

  sink N          receive N datagrams
  mirror N        receive N datagrams and send each back unchanged
  devinfo         receive one device information message, print its fields
  answer ID       receive one request, answer with a device information
                  record under message id ID
  send ID VALUE LENGTH
                  send one message with LENGTH zero payload bytes
"""
import socket
import struct
import sys

sys.stdout.reconfigure(line_buffering=True)

MAGIC = 0xABCDEFDD
HEADER = struct.Struct('<6I')
DEVINFO = struct.Struct('<5I32s16s16s32s32s96x')
ANSWER_FIELDS = (2, 7, 3, 4, 5, b'Korvan Mx77', b'P-0042', b'SN123456', b'1.2.3', b'HW-B')


def text(field):
    return field.rstrip(b'\0').decode('ascii')


def describe(datagram):
    if len(datagram) < HEADER.size:
        return 'size=%d short' % len(datagram)
    magic, msg_id, value, _, _, length = HEADER.unpack_from(datagram)
    return 'size=%d magic=0x%08x id=0x%04x value=%d length=%d' % (len(datagram), magic, msg_id, value, length)


def receive(sock, count, mirror=False):
    for _ in range(count):
        datagram = sock.recv(65536)
        print(describe(datagram))
        if mirror:
            sock.sendto(datagram, PEER)


def devinfo(sock):
    datagram = sock.recv(65536)
    print(describe(datagram))
    fields = DEVINFO.unpack_from(datagram, HEADER.size)
    print('model=%d board=%d modem=%d radio=%d imu=%d' % fields[:5])
    print('product=%s part=%s serial=%s software=%s hardware=%s' % tuple(text(f) for f in fields[5:]))


def answer(sock, msg_id):
    request = sock.recv(65536)
    print(describe(request))
    payload = DEVINFO.pack(*ANSWER_FIELDS)
    sock.sendto(HEADER.pack(MAGIC, msg_id, 0, 0, 0, len(payload)) + payload, PEER)


def send(sock, msg_id, value, length):
    sock.sendto(HEADER.pack(MAGIC, msg_id, value, 0, 0, length) + bytes(length), PEER)


mode, own, PEER = sys.argv[1:4]
args = [int(a, 0) for a in sys.argv[4:]]
sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
sock.bind(own)
sock.settimeout(10)
try:
    if mode == 'sink':
        receive(sock, args[0])
    elif mode == 'mirror':
        receive(sock, args[0], mirror=True)
    elif mode == 'devinfo':
        devinfo(sock)
    elif mode == 'answer':
        answer(sock, args[0])
    elif mode == 'send':
        send(sock, *args)
except socket.timeout:
    print('timeout')
    sys.exit(1)
