#!/usr/bin/python3
"""Answers SNMP version 1 GetRequests that arrive at a directed broadcast address, from the address given.

snmpd cannot stand in here: it answers a broadcast request from the broadcast address, which the kernel
refuses. This responder listens on 0.0.0.0 and answers from --reply-from with a GetResponse that carries
the request's id and community and a sysDescr.0 value. --ready-file is written once it listens."""
import argparse
import os
import socket


def tlv(tag, content):
    n = len(content)
    if n < 0x80:
        return bytes([tag, n]) + content
    length = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([tag, 0x80 | len(length)]) + length + content


def read(data, pos):
    tag, n = data[pos], data[pos + 1]
    pos += 2
    if n & 0x80:
        count = n & 0x7F
        n = int.from_bytes(data[pos:pos + count], "big")
        pos += count
    return tag, data[pos:pos + n], pos + n


def answer(request):
    _, message, _ = read(request, 0)
    _, version, pos = read(message, 0)
    _, community, pos = read(message, pos)
    tag, pdu, _ = read(message, pos)
    if tag != 0xA0:
        return None
    _, request_id, _ = read(pdu, 0)
    oid = bytes([0x06, 0x08, 0x2B, 6, 1, 2, 1, 1, 1, 0])
    binding = tlv(0x30, oid + tlv(0x04, b"broadcast responder"))
    body = tlv(0x02, request_id) + tlv(0x02, b"\x00") + tlv(0x02, b"\x00") + tlv(0x30, binding)
    return tlv(0x30, tlv(0x02, version) + tlv(0x04, community) + tlv(0xA2, body))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--reply-from", required=True)
    parser.add_argument("--ready-file", required=True)
    args = parser.parse_args()
    listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    listener.bind(("0.0.0.0", args.port))
    sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sender.bind((args.reply_from, 0))
    with open(args.ready_file + ".tmp", "w") as f:
        f.write("ready")
    os.rename(args.ready_file + ".tmp", args.ready_file)
    while True:
        request, peer = listener.recvfrom(65536)
        try:
            reply = answer(request)
        except (IndexError, ValueError):
            continue
        if reply:
            sender.sendto(reply, peer)


if __name__ == "__main__":
    main()
