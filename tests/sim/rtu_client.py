#!/usr/bin/python3
"""A Modbus RTU client on a serial port, independent of the project's framing:
pyserial for the port, crcmod for the CRC. It sends the requests given on the
command line, finds each answer's end by the line's silence and prints it.

Usage: rtu_client.py <serial port> <baud> <request>...

A request is a list of tokens separated by blanks:
  2-digit hex   a byte, e.g. 01 or 4f
  crc           the CRC-16/MODBUS of the bytes so far, low byte first
  badcrc        that CRC with its low byte inverted
  ~N            stop writing: wait until the bytes written so far have left
                the line (11-bit characters at <baud>) and N ms more, then go on

Prints one line per request: "none" when no answer came, otherwise the
answer's bytes in hex without its last two, then "crc-ok" or "crc-bad" for
those two.
"""
import sys
import time

import crcmod.predefined
import serial

crc16 = crcmod.predefined.mkCrcFun("modbus")


def char_time(baud):
    return 11.0 / baud


def exchange(port, baud, request):
    out = bytearray()  # bytes not written yet
    frame = bytearray()  # every byte of the request so far
    line_free = time.monotonic()  # when what was written so far has left the line
    for token in request.split():
        if token.startswith("~"):
            port.write(bytes(out))
            port.flush()
            line_free = max(time.monotonic(), line_free) + len(out) * char_time(baud)
            out = bytearray()
            time.sleep(max(0.0, line_free + int(token[1:]) / 1000.0 - time.monotonic()))
        elif token in ("crc", "badcrc"):
            value = crc16(bytes(frame)) ^ (0xFF if token == "badcrc" else 0)
            out += bytes([value & 0xFF, value >> 8])
            frame += bytes([value & 0xFF, value >> 8])
        else:
            out.append(int(token, 16))
            frame.append(int(token, 16))
    port.write(bytes(out))
    port.flush()
    line_free = max(time.monotonic(), line_free) + len(out) * char_time(baud)

    # The answer: its first byte within half a second after the request has
    # left the line (and the slave's t3.5), its end at a silence.
    port.timeout = max(0.0, line_free - time.monotonic()) + 0.5
    answer = bytearray(port.read(1))
    if not answer:
        return "none"
    port.timeout = max(0.05, 6 * char_time(baud))
    while True:
        more = port.read(256)
        if not more:
            break
        answer += more
    if len(answer) < 3:
        return " ".join("%02x" % b for b in answer) + " short"
    body, crc = bytes(answer[:-2]), answer[-2] | answer[-1] << 8
    return " ".join("%02x" % b for b in body) + (" crc-ok" if crc16(body) == crc else " crc-bad")


def main():
    device, baud = sys.argv[1], int(sys.argv[2])
    with serial.Serial(device, baud, bytesize=8, parity="N", stopbits=2, timeout=0.5) as port:
        for request in sys.argv[3:]:
            print(exchange(port, baud, request), flush=True)


if __name__ == "__main__":
    main()
