#!/usr/bin/env python3
"""Writes the small seed corpora of the fuzz targets into fuzz/corpus/<target>/.
Run once; the seeds are committed. Regression inputs found by fuzzing are
kept beside them under fuzz/regressions/<target>/."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def crc16(data: bytes) -> bytes:
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return bytes([crc & 0xFF, crc >> 8])


def frame(body: bytes) -> bytes:
    return body + crc16(body)


def put(target: str, name: str, data: bytes) -> None:
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def cp(s: str) -> bytes:
    return s.encode("cp1250")


# Settings files.
put("settings", "lan.ini", cp("[Připojení]\r\nRozhraní=RQ-3380\r\nAdresa=5\r\nRychlost=19200\r\n"
                              "[RQ-3380]\r\nIP adresa=127.0.0.1\r\nUDP port=5000\r\nUDP timeout=2000\r\n"))
put("settings", "modbus.ini", cp("[Připojení]\nRozhraní=Modbus COMx\nParita=2\nAdresa=$1F\n[COMx]\nČíslo portu=0x3\n"))
put("settings", "isa.ini", cp("; comment\n[připojení]\nrozhraní = KX-380 \n[KX-380]\nBázová adresa=-1\n[KX-3384E]\nŘadič EUART=3\n"))
put("settings", "garbage.ini", b"[P\x00\xff]\n=\n[[[\nRozhran\xed=\x81\x83\x88\n" + b"x" * 300 + b"\n")
put("settings", "quoted.ini", cp("[Připojení]\nRozhraní=\"COMx\"\n[RQ-3380]\nIP adresa='::1'\n"))

# INI text: section, key and value each ended by a backslash and one more
# byte (how FuzzedDataProvider cuts strings), then the text.
def ini_seed(section: str, key: str, value: str, text: bytes) -> bytes:
    return b"".join(cp(s) + b"\\n" for s in (section, key, value)) + text


put("ini_text", "lan", ini_seed("RQ-3380", "UDP port", "5001", open(os.path.join(HERE, "corpus", "settings", "lan.ini"), "rb").read()))
put("ini_text", "new-section", ini_seed("Ostatní", "Jazyk", "cs", cp("; c\n[Připojení]\nAdresa=5\n\n\n")))
put("ini_text", "quoted", ini_seed("připojení", "ROZHRANÍ", "KX-380", cp("[Připojení]\nRozhraní = \"COMx\" \n;x=1\n[a\n")))
put("ini_text", "garbage", ini_seed("P\x00", "=", "a\r\nb", b"[P\x00\xff]\r\r\n=\n[[[\n\x81=\x83\n"))

# Tarnet-2 frames.
ans = frame(bytes([0xA6, 1, 102, 0, 0, 63, 63, 1, 1]))
req = frame(bytes([0xA5, 1, 102, 0, 0, 63, 63, 0, 0]))
put("tarnet", "answer", ans)
put("tarnet", "request", req)
put("tarnet", "noise-answer", b"\xa6\x00\x13" + ans + b"\xa5\xa6" + ans[:5])
put("tarnet", "bad-crc", ans[:-1] + bytes([ans[-1] ^ 1]) + req)

# Modbus RTU frames.
mba = frame(bytes([1, 69, 0, 8, 1, 102, 0, 0, 63, 63, 1, 1]))
mbr = frame(bytes([1, 69, 0, 8, 1, 102, 0, 0, 63, 63, 0, 0]))
put("modbus", "answer69", mba)
put("modbus", "request69", mbr)
put("modbus", "exception", frame(bytes([1, 69 | 0x80, 4])))
put("modbus", "fc3-answer", frame(bytes([1, 3, 4, 0, 1, 0, 2])) + mba)
put("modbus", "fc16-request", frame(bytes([1, 16, 0, 0, 0, 2, 4, 0, 1, 0, 2])) + mbr)
put("modbus", "stray69", bytes([7, 69, 0, 200]) + mba)

# Transactions: selector, address, command, sub-code, D0..D4, result, status,
# first value, answer length, then answer words (bytes when selector bit 7).
def tx(selector, result=0, status=0, first=0, length=0, words=b""):
    return bytes([selector, 1, 102, 0, 0, 63, 63, 0, 0]) + struct.pack("<iIII", result, status, first, length) + words


put("transaction", "t2-ok", tx(0x80, words=bytes([63, 63, 1, 1])))
put("transaction", "t2-status", tx(0x00, status=23))
put("transaction", "t2-result", tx(0x00, result=-1))
put("transaction", "mb-ok", tx(0x81, length=12, words=bytes([1, 69, 0, 8, 1, 102, 0, 0, 63, 63, 1, 1])))
put("transaction", "mb-count0", tx(0x81, length=12, words=bytes([1, 69, 0, 0, 1, 102, 0, 9])))
put("transaction", "mb-hugecount", tx(0x01, words=struct.pack("<IIII", 1, 69, 0xFFFFFFFF, 0xFFFFFFFF)))
put("transaction", "no-channel", tx(0x0E))

# Numbers.
for i, t in enumerate(["1,5", "-2.5e3", " 12 ", "0x10", "$FF", "1e999", "4.", ".5", "-0", "12,5.3", "1e-400"]):
    put("parse_decimal", f"n{i}", t.encode())
for i, (b, t) in enumerate([(0, "65535"), (2, "20000"), (3, "3999.5"), (4, "20,000"), (5, "4.0005"),
                            (6, "10000"), (7, "-0.4"), (0x80 | 16, "1"), (4, "1e1")]):
    put("output_value", f"v{i}", bytes([b]) + t.encode())
put("calibration", "typed", b"\x01" + b"1.3\n15.1")
put("calibration", "typed-comma", b"\x01" + b"1,2\n14,9")
put("calibration", "raw", b"\x00" + struct.pack("<dd", 1.32, 15.11) + struct.pack("<HH", 4096, 49152))
put("calibration", "raw-codes", b"\x02" + struct.pack("<dd", 0.0, 1e-300) + struct.pack("<HH", 0, 65535))
