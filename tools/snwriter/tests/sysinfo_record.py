#!/usr/bin/env python3
"""An independent reading of the system information record, with Python's
zlib and struct, for the factory writer's tests.

  sysinfo_record.py line SERIAL PART WIFI BT IMEI1 IMEI2 GNSS HW
      prints the input line for these fields ("none" leaves a field empty)
      with the zlib CRC-32 of the 116 data bytes as its last word.
  sysinfo_record.py record PARTITION OFFSET
      prints the record at OFFSET one "name=value" line per item: every text
      field as its text when NUL-padded (or full), "!<hex>" otherwise; the
      checksum and whether the rest of the 512 KiB region is zero.
"""
import struct
import sys
import zlib

FIELDS = [("serialNo", 16), ("partNo", 16), ("wifiMac", 12), ("btMac", 12),
          ("imei1", 16), ("imei2", 16), ("gnssCardNo", 20), ("hwVersion", 8)]
REGION = 512 * 1024


def data_bytes(values):
    packed = b""
    for (name, width), value in zip(FIELDS, values):
        text = b"" if value == "none" else value.encode()
        packed += struct.pack(f"{width}s", text)  # pads with NULs
    assert len(packed) == 116
    return packed


def field_text(raw):
    text = raw.rstrip(b"\0")
    if b"\0" in text:
        return "!" + raw.hex()
    return text.decode("latin-1")


def print_line(values):
    crc = zlib.crc32(data_bytes(values))
    print(" ".join(["mmc", "para-set", "3", *values, str(crc)]))


def print_record(path, offset):
    with open(path, "rb") as partition:
        partition.seek(offset)
        region = partition.read(REGION)
    magic, version = struct.unpack_from("<4sI", region, 0)
    (stored,) = struct.unpack_from("<I", region, 124)
    print(f"magic={magic.decode('latin-1')}")
    print(f"version={version}")
    position = 8
    for name, width in FIELDS:
        print(f"{name}={field_text(region[position:position + width])}")
        position += width
    print("crc=" + ("ok" if stored == zlib.crc32(region[:124]) else "bad"))
    print("rest=" + ("zero" if region[128:] == bytes(REGION - 128) else "dirty"))


if __name__ == "__main__":
    if sys.argv[1] == "line":
        print_line(sys.argv[2:10])
    else:
        print_record(sys.argv[2], int(sys.argv[3]))
