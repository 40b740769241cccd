#!/usr/bin/env python3
"""Writes hostile backup bundles with Python's zipfile, as an attacker would.

    hostile_bundles.py [--preset PRESET_FILE] KIND OUTPUT [KIND OUTPUT]...

KIND:
  bomb            "OstrakAmp.ldr": 1 GiB of zeros, deflated; the headers say so
  lying-bomb      the same, with both headers claiming a 128032-byte entry
  long-line       a ".kvp" whose segment holds one 512 MB line without a line feed
  lying-long-line the same, with both headers claiming a 35000-byte entry
  presets-COUNT   COUNT entries "Ostrak_KarvellMk2_<n>.kvp", each PRESET_FILE

The large entries are written in 1 MiB blocks through zipfile, but the deflate
output and the CRC of a repeated block are computed once, so a gigabyte entry
takes a fraction of a second and a few MB of memory and disk.
"""

import struct
import sys
import zipfile
import zlib

BLOCK = 1 << 20


class RepeatedBlock:
    """Deflate and CRC-32 of one block written many times over, computed once."""

    def __init__(self, block):
        self.block = block
        self.compressed = None
        # CRC-32 over a fixed run of bytes is affine in the starting value:
        # crc(c) = L(c) ^ crc(0) with L linear, so 32 columns give every start.
        self.base = zlib.crc32(block, 0)
        self.columns = [zlib.crc32(block, 1 << bit) ^ self.base for bit in range(32)]

    def crc(self, start):
        value = self.base
        for bit in range(32):
            if start >> bit & 1:
                value ^= self.columns[bit]
        return value


class Compressor:
    """zipfile's deflater, with the repeated block's output reused. After a full
    flush the deflater refers to nothing before it, so the same bytes decode to
    the same block wherever they stand."""

    def __init__(self, repeated, level):
        self.inner = zlib.compressobj(level, zlib.DEFLATED, -15)
        self.repeated = repeated

    def compress(self, data):
        if data is not self.repeated.block:
            return self.inner.compress(data)
        if self.repeated.compressed is None:
            head = self.inner.flush(zlib.Z_FULL_FLUSH)
            self.repeated.compressed = self.inner.compress(data) + self.inner.flush(zlib.Z_FULL_FLUSH)
            return head + self.repeated.compressed
        return self.repeated.compressed

    def flush(self, mode=zlib.Z_FINISH):
        return self.inner.flush(mode)


def write_large_entry(path, name, head, block, count):
    repeated = RepeatedBlock(block)
    real_crc32 = zipfile.crc32
    real_compressor = zipfile._get_compressor
    zipfile.crc32 = lambda data, start=0: repeated.crc(start) if data is block else real_crc32(data, start)
    zipfile._get_compressor = lambda kind, level=None: Compressor(repeated, 6 if level is None else level)
    try:
        with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:
            with z.open(name, 'w') as entry:
                if head:
                    entry.write(head)
                for _ in range(count):
                    entry.write(block)
    finally:
        zipfile.crc32 = real_crc32
        zipfile._get_compressor = real_compressor


def claim_size(path, claimed):
    """Makes the local header and the central directory both claim `claimed`
    uncompressed bytes for the bundle's single entry."""
    data = bytearray(open(path, 'rb').read())
    local = data.index(b'PK\x03\x04')
    central = data.index(b'PK\x01\x02')
    struct.pack_into('<I', data, local + 22, claimed)
    struct.pack_into('<I', data, central + 24, claimed)
    open(path, 'wb').write(data)


def write(kind, path, preset):
    if kind in ('bomb', 'lying-bomb'):
        write_large_entry(path, 'OstrakAmp.ldr', b'', bytes(BLOCK), 1024)
        if kind == 'lying-bomb':
            claim_size(path, 128032)
    elif kind in ('long-line', 'lying-long-line'):
        head = b'# File Type: Preset data, Index = 1\n\n\n\nData Segment 0: 4096 bytes excluding CRC\n\n' \
               b'# Data Segment 0 Start - Do Not Delete\n0x'
        write_large_entry(path, 'Ostrak_KarvellMk2_1.kvp', head, b'f' * BLOCK, 512)
        if kind == 'lying-long-line':
            claim_size(path, 35000)
    elif kind.startswith('presets-') and preset is not None:
        with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:
            for n in range(int(kind[len('presets-'):])):
                z.writestr('Ostrak_KarvellMk2_%d.kvp' % n, preset)
    else:
        sys.exit('unknown kind ' + kind)


def main():
    args = sys.argv[1:]
    preset = None
    if args[:1] == ['--preset']:
        preset = open(args[1], 'rb').read()
        args = args[2:]
    for kind, path in zip(args[0::2], args[1::2]):
        write(kind, path, preset)


if __name__ == '__main__':
    main()
