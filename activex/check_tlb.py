#!/usr/bin/env python3
"""Checks that a type library written by widl carries its library id.

    check_tlb.py Tamsek.tlb D95CB779-00CB-4B49-97B9-9F0B61CAB3C1

Some widl versions wrote the library id's last byte wrong. When the id is
found with only that byte different, the byte is corrected in place and said;
when it is not found at all, the check fails.
"""
import sys
import uuid

path, text = sys.argv[1], sys.argv[2]
wanted = uuid.UUID(text).bytes_le
data = bytearray(open(path, "rb").read())
if data.find(wanted) >= 0:
    sys.exit(0)
at = data.find(wanted[:15])
if at < 0:
    sys.exit(f"{path}: library id {text} not found")
data[at + 15] = wanted[15]
open(path, "wb").write(data)
print(f"{path}: corrected the last byte of library id {text}")
