#!/usr/bin/env python3
"""Checks torvalen-archive against archives made by a writer of its own.

The writer here is built from docs/archive-format.md alone: header, tables,
name records, compressed blocks from a small encoder, and the scrambling key.
Every archive kind is read back through list, verify, cat and extract; hostile
variants must be refused cleanly by the commands that meet them.

With --emulated the tool runs under an emulator, whose own mappings an
address-space limit would bound too: the tool then runs without one.

usage: independent_archive_test.py PATH/TO/torvalen-archive [--emulated]
"""

import datetime
import os
import random
import resource
import shutil
import stat
import struct
import subprocess
import sys
import tempfile

TOOL = None
FAILURES = []
TIMEOUT_SECONDS = 10
# The tool runs in 256 MiB of address space, unless it cannot start there
# (as under AddressSanitizer).
ADDRESS_LIMIT = 256 << 20
LIMIT_ADDRESS_SPACE = False


def fail(message):
    FAILURES.append(message)
    print("FAIL: " + message, file=sys.stderr)


# --- Key and scrambling ---------------------------------------------------

DEFAULT_FILL = 0x6B
FALLBACK_FILL = 0xB9
# Per key position: rotation (positive left, negative right), complement, XOR mask.
KEY_STEPS = [
    (3, False, 0x5A), (-2, True, 0x00), (0, False, 0xC3), (1, True, 0x96),
    (-5, False, 0x27), (7, False, 0x00), (0, True, 0x3C), (-3, True, 0xE1),
    (4, False, 0x8D), (-1, False, 0x72), (6, True, 0x00), (-6, False, 0xB4),
]
FALLBACK_KEY = bytes([FALLBACK_FILL] * 12)


def rotate_left(byte, bits):
    bits %= 8
    return ((byte << bits) | (byte >> (8 - bits))) & 0xFF


def make_key(key_string):
    """key_string: bytes, or None / b"" for the default key."""
    if not key_string:
        base = [DEFAULT_FILL] * 12
    else:
        base = [key_string[i % len(key_string)] for i in range(12)]  # first 12 bytes at most
    key = []
    for byte, (rotation, complement, mask) in zip(base, KEY_STEPS):
        byte = rotate_left(byte, rotation)
        if complement:
            byte ^= 0xFF
        key.append(byte ^ mask)
    return bytes(key)


def scramble(data, key):
    """XORs each byte with the key byte of its absolute offset (data starts at 0)."""
    repeated = (key * (len(data) // 12 + 1))[:len(data)]
    mixed = int.from_bytes(data, "little") ^ int.from_bytes(repeated, "little")
    return mixed.to_bytes(len(data), "little")


# --- Names -----------------------------------------------------------------

def lead_byte_test(version, code_page):
    if version >= 4 and code_page == 65001:
        return lambda b: False  # UTF-8 hides no separator or letter in a longer character
    if version >= 4 and code_page in (949, 950, 936):
        return lambda b: b >= 0x80
    return lambda b: 0x81 <= b <= 0x9F or 0xE0 <= b <= 0xFC


def upper_name(name, is_lead):
    out = bytearray()
    i = 0
    while i < len(name):
        if is_lead(name[i]):
            out += name[i:i + 2]
            i += 2
        else:
            b = name[i]
            out.append(b - 32 if 0x61 <= b <= 0x7A else b)
            i += 1
    return bytes(out)


def name_record(name, is_lead):
    words = len(name) // 4 + 1
    upper = upper_name(name, is_lead)
    return (struct.pack("<HH", words, sum(upper) & 0xFFFF)
            + upper.ljust(4 * words, b"\0") + name.ljust(4 * words, b"\0"))


# --- Compressed blocks -----------------------------------------------------

MAX_LENGTH = 8195
MAX_DISTANCE = 1 << 24


def encode_block(data, escape, kinds):
    """Greedy encoder; adds the kinds of token it wrote to the set kinds."""
    tokens = bytearray()
    seen = {}
    pos = 0
    n = len(data)

    def remember(p):
        if p + 4 <= n:
            seen.setdefault(data[p:p + 4], []).append(p)

    while pos < n:
        best_length, best_distance = 0, 0
        for candidate in reversed(seen.get(data[pos:pos + 4], [])[-64:]):
            distance = pos - candidate
            if distance > MAX_DISTANCE:
                break
            limit = min(MAX_LENGTH, n - pos)
            length = 4
            while length < limit and data[candidate + length] == data[pos + length]:
                length += 1
            if length > best_length:
                best_length, best_distance = length, distance
            if length == limit:
                break
        if best_length >= 4:
            code_length = best_length - 4
            extra = code_length >> 5
            distance_value = best_distance - 1
            distance_bytes = 1 if distance_value < 0x100 else 2 if distance_value < 0x10000 else 3
            t = ((code_length & 31) << 3) | (4 if extra else 0) | (distance_bytes - 1)
            tokens += bytes([escape, t if t < escape else t + 1])
            if extra:
                tokens.append(extra)
            tokens += distance_value.to_bytes(distance_bytes, "little")
            kinds.add("distance bytes %d" % distance_bytes)
            kinds.add("extra length byte" if extra else "no extra length byte")
            kinds.add("code above escape" if t >= escape else "code below escape")
            if best_distance < best_length:
                kinds.add("overlapping copy")
            if best_length == MAX_LENGTH:
                kinds.add("longest length")
            for p in range(pos, pos + best_length):
                remember(p)
            pos += best_length
        else:
            if data[pos] == escape:
                tokens += bytes([escape, escape])
                kinds.add("escaped escape")
            else:
                tokens.append(data[pos])
                kinds.add("literal")
            remember(pos)
            pos += 1
    return struct.pack("<II", n, 9 + len(tokens)) + bytes([escape]) + tokens


def decode_block(block):
    """Strict decoder, used only to check the encoder and the examples."""
    decoded_size, block_size = struct.unpack_from("<II", block)
    escape = block[8]
    out = bytearray()
    i = 9
    while i < block_size:
        b = block[i]
        if b != escape:
            out.append(b)
            i += 1
            continue
        code = block[i + 1]
        i += 2
        if code == escape:
            out.append(escape)
            continue
        t = code - 1 if code > escape else code
        length = (t >> 3) + 4
        if t & 4:
            length += block[i] * 32
            i += 1
        count = (t & 3) + 1
        assert count <= 3
        distance = int.from_bytes(block[i:i + count], "little") + 1
        i += count
        assert distance <= len(out)
        for _ in range(length):
            out.append(out[-distance])
    assert i == block_size and len(out) == decoded_size
    return bytes(out)


# --- Archive writer --------------------------------------------------------
# A tree is a list of (name bytes, node); a node is a list (folder) or a file
# made by stored(), packed() or raw_block().

FILE_ATTRIBUTES = 0x20
DIRECTORY_ATTRIBUTES = 0x10
STORED = 0xFFFFFFFF
BASE_TIME = datetime.datetime(2003, 4, 5, 6, 7, 8, tzinfo=datetime.timezone.utc)
FILETIME_EPOCH = datetime.datetime(1601, 1, 1, tzinfo=datetime.timezone.utc)


def stored(data):
    return ("stored", data)


def packed(data, escape=None):
    return ("packed", data, escape)


def raw_block(block, size):
    return ("block", block, size)


def entry_times(index):
    created = BASE_TIME + datetime.timedelta(days=index * 37, seconds=index * 3671)
    modified = created + datetime.timedelta(days=400, seconds=59)
    return created, modified


def filetime(moment):
    delta = moment - FILETIME_EPOCH
    return (delta.days * 86400 + delta.seconds) * 10_000_000


def least_used_byte(data):
    counts = [0] * 256
    for b in data:
        counts[b] += 1
    return counts.index(min(counts))


def build_archive(tree, version, code_page=932, tables_first=False, kinds=None, block_cache=None):
    """Returns the plain (unscrambled) archive and a description of it.

    The description lists every entry with its path, the absolute offsets of its
    entry, name record and (for folders) directory record, and what list and
    extract should show for it.
    """
    kinds = set() if kinds is None else kinds
    block_cache = {} if block_cache is None else block_cache
    is_lead = lead_byte_test(version, code_page)
    header_size = 28 if version == 4 else 24
    entry_size = 40 if version <= 1 else 44

    names = bytearray()
    entries = []      # field values of each file-table entry
    directories = []  # [own entry index or None, parent index or None, first, count]
    data = bytearray()
    info = []

    folders = [(tree, None, None, b"")]
    index = 0
    while index < len(folders):
        children, own_entry, parent, path = folders[index]
        first = len(entries)
        directories.append([own_entry, parent, first, len(children)])
        for name, node in children:
            item = {"name": name, "path": path + name, "name_offset": len(names),
                    "entry_index": len(entries)}
            names += name_record(name, is_lead)
            created, modified = entry_times(len(entries) + 1)
            item["created"], item["modified"] = created, modified
            fields = {"name": item["name_offset"], "created": filetime(created),
                      "accessed": filetime(modified) + 12345, "written": filetime(modified)}
            if isinstance(node, list):
                item["folder"] = len(folders)
                folders.append((node, len(entries), index, path + name + b"/"))
                fields.update(attributes=DIRECTORY_ATTRIBUTES, folder=item["folder"], size=0,
                              compressed=STORED)
            else:
                content, blob, compressed = file_blob(node, version, kinds, block_cache)
                item["content"] = content
                item["stored_size"] = None if compressed == STORED else compressed
                item["data_offset"] = len(data)
                fields.update(attributes=FILE_ATTRIBUTES, data=len(data),
                              size=node[2] if node[0] == "block" else len(content),
                              compressed=compressed)
                item["size"] = fields["size"]
                data += blob
            entries.append(fields)
            info.append(item)
        index += 1

    # Name table, then directory table, then file table.
    directory_table_offset = len(names)
    file_table_offset = directory_table_offset + 16 * len(directories)
    table = bytearray(names)
    for own_entry, parent, first, count in directories:
        table += struct.pack("<IIII", 0 if own_entry is None else own_entry * entry_size,
                             0xFFFFFFFF if parent is None else parent * 16, count, first * entry_size)
    for fields in entries:
        pointer = fields["folder"] * 16 if "folder" in fields else fields["data"]
        record = struct.pack("<IIQQQII", fields["name"], fields["attributes"], fields["created"],
                             fields["accessed"], fields["written"], pointer, fields["size"])
        if entry_size == 44:
            record += struct.pack("<I", fields["compressed"])
        table += record

    # A gap before the data shows that data offsets count from dataStart.
    gap = b"\xA5" * 5
    if tables_first:
        table_offset = header_size
        data_start = header_size + len(table) + len(gap)
        body = bytes(table) + gap + bytes(data)
    else:
        data_start = header_size + len(gap)
        table_offset = data_start + len(data)
        body = gap + bytes(data) + bytes(table)
    header = struct.pack("<HHIIIII", 0x5844, version, len(table), data_start, table_offset,
                         file_table_offset, directory_table_offset)
    if version == 4:
        header += struct.pack("<I", code_page)
    plain = bytearray(header + body)

    for item in info:
        item["entry_at"] = table_offset + file_table_offset + item["entry_index"] * entry_size
        item["name_at"] = table_offset + item["name_offset"]
        if "folder" in item:
            item["record_at"] = table_offset + directory_table_offset + item["folder"] * 16
        else:
            item["data_at"] = data_start + item["data_offset"]
    layout = {"entries": {item["path"]: item for item in info}, "order": info,
              "root_record_at": table_offset + directory_table_offset,
              "table_offset": table_offset, "file_table_offset": file_table_offset,
              "directory_table_offset": directory_table_offset, "table_size": len(table),
              "entry_size": entry_size}
    return plain, layout


def file_blob(node, version, kinds, block_cache):
    """Returns (content, bytes in the data area, compressedSize field)."""
    if node[0] == "block":
        return b"", node[1], len(node[1])
    content = node[1]
    if node[0] == "stored" or version <= 1:
        return content, content, STORED
    escape = node[2] if node[2] is not None else least_used_byte(content)
    cache_key = (content, escape)
    if cache_key not in block_cache:
        block_kinds = set()
        block_cache[cache_key] = (encode_block(content, escape, block_kinds), block_kinds)
    block, block_kinds = block_cache[cache_key]
    kinds |= block_kinds
    return content, block, len(block)


def put32(buffer, offset, value):
    struct.pack_into("<I", buffer, offset, value & 0xFFFFFFFF)


# --- Running the tool ------------------------------------------------------

def limit_address_space():
    resource.setrlimit(resource.RLIMIT_AS, (ADDRESS_LIMIT, ADDRESS_LIMIT))


def run(args, what):
    """Runs the tool (under the address limit when it starts there); returns
    the CompletedProcess, or None after a timeout."""
    try:
        return subprocess.run([TOOL] + args, capture_output=True, timeout=TIMEOUT_SECONDS,
                              preexec_fn=limit_address_space if LIMIT_ADDRESS_SPACE else None)
    except subprocess.TimeoutExpired:
        fail("%s: no answer within %d s" % (what, TIMEOUT_SECONDS))
        return None


def key_args(key_string):
    return [b"--key", key_string or b""]


def status(result):
    if result.returncode < 0:
        return "killed by signal %d" % -result.returncode
    return "exit %d: %s" % (result.returncode, show(result.stderr).strip())


def show(data):
    return data.decode("utf-8", "backslashreplace")


def read_tree(root):
    """Every path below root (bytes, relative) mapped to file bytes or None for a folder."""
    found = {}
    for folder, subfolders, files in os.walk(root):
        relative = os.path.relpath(folder, root)
        prefix = b"" if relative == b"." else relative + b"/"
        for name in subfolders:
            found[prefix + name] = None
            if os.path.islink(os.path.join(folder, name)):
                found[prefix + name] = "symbolic link"
        for name in files:
            path = os.path.join(folder, name)
            if not stat.S_ISREG(os.lstat(path).st_mode):
                found[prefix + name] = "not a regular file"  # reading a FIFO would wait for a writer
                continue
            with open(path, "rb") as f:
                found[prefix + name] = f.read()
    return found


# --- Archives that must read back exactly ------------------------------------

def sample_tree(version, code_page, random_bytes):
    """A tree with every kind of entry; non-ASCII names where the code page has them."""
    far_piece = random_bytes(300)
    near_piece = random_bytes(120)
    far = far_piece + random_bytes(70_000) + near_piece + random_bytes(1_500) + near_piece + far_piece
    text = (b"Rocks fall; the ship weaves between them. " * 40
            + b"\x80\x80 escape bytes \x80 inside " + b"A" * 9000 + b"ABC" * 900)
    tree = [
        (b"ReadMe.TXT", stored(b"Plain bytes, stored as they are.\n" * 9)),
        (b"empty.bin", stored(b"")),
        (b"abcd", stored(b"four-byte name")),
        (b"xyz", packed(b"three-byte name, repeated: three-byte name")),
        (b"Gfx", [
            (b"Title.PNG", packed(text, escape=0x80)),
            (b"deep", [(b"Nested", [(b"far.bin", packed(far))])]),
            (b"Low.bin", packed(bytes(range(256)) * 8 + b"\x05" * 700, escape=0x05)),
        ]),
        (b"EmptyFolder", []),
        (b"sound", [(b"ding.wav", packed(b"RIFF" + bytes(40) + b"\x10\x20" * 600))]),
    ]
    if version >= 2:
        tree.append((b"zero.z", raw_block(struct.pack("<II", 0, 9) + b"\x33", 0)))
    # Second bytes of 0x5C (表, ソ, 能, 乗, 么) and in a-z (ヂ, 乤, 丱) where the code page has them.
    non_ascii = {932: "表ソ能ヂ.txt", 949: "쟞한.txt", 936: "乗乤.txt", 950: "么丱.txt", 65001: "テスト é.txt",
                 1252: "séance Öl.txt"}.get(code_page)
    if version == 4 and non_ascii:
        encoded = non_ascii.encode(codec(code_page))
        tree[4][1].append((encoded, stored(non_ascii.encode("utf-8"))))
    if version == 4 and code_page == 932:
        # Folders whose Shift-JIS names end in 0x5C (表) or hold none (テスト).
        tree.append(("テスト".encode("cp932"), [(b"a.txt", stored(b"a"))]))
        tree.append(("表".encode("cp932"), [(b"b.txt", packed(b"b" * 100))]))
    return tree


def codec(code_page):
    """Python's codec for the archive's code page (932 when it has none)."""
    return "utf-8" if code_page == 65001 else "cp%d" % (code_page or 932)


def host_path(raw, code_page):
    """A path inside the archive as the host names it: UTF-8."""
    return raw.decode(codec(code_page)).encode("utf-8")


# Path inside the sample tree, and the entry it finds (None: no file).
LOOKUPS = [
    (b"gfx\\title.png", b"Gfx/Title.PNG"),
    (b"/GFX/DEEP/nested\\Far.Bin", b"Gfx/deep/Nested/far.bin"),
    (b"\\readme.txt", b"ReadMe.TXT"),
    (b"Gfx", None),
    (b"Gfx/", None),
    (b"EmptyFolder", None),
    (b"Gfx/../ReadMe.TXT", None),
    (b"./ReadMe.TXT", None),
    (b"ReadMe.TXT/", None),
    (b"ReadMe.TXT/x", None),
    (b"Gfx/nothing.png", None),
    (b"Title.PNG", None),
]

GOOD_ARCHIVES = [
    # version, code page, key string (None: default key), tables before the data
    (0, None, None, False),
    (1, None, b"Quartz-9!", True),
    (2, None, None, True),
    (3, None, b"Quartz-9!", False),
    (4, 932, None, False),
    (4, 932, b"%ksq27(^WXE)tail", True),
    (4, 949, b"Quartz-9!", False),
    (4, 936, None, False),
    (4, 950, b"Quartz-9!", True),
    (4, 65001, None, False),
    (4, 1252, None, True),
    (4, 1252, b"Quartz-9!", False),
    (2, None, "fallback", False),
]


HIDDEN_CONTROLS = set(range(0x80, 0xA0)) | {0x2028, 0x2029} | set(range(0x202A, 0x202F)) | set(range(0x2066, 0x206A))


def shown_name(raw, code_page):
    """A name as the tool shows it: converted from the archive's code page
    (932 when it has none) to UTF-8, with bytes that do not convert, C0
    controls and DEL as \\xHH and C1 controls, line separators and
    bidirectional controls as \\uHHHH."""
    shown = []
    for ch in raw.decode(codec(code_page), "surrogateescape"):
        c = ord(ch)
        if 0xDC80 <= c <= 0xDCFF:
            shown.append("\\x%02X" % (c - 0xDC00))
        elif c < 0x20 or c == 0x7F:
            shown.append("\\x%02X" % c)
        elif c in HIDDEN_CONTROLS:
            shown.append("\\u%04X" % c)
        else:
            shown.append(ch)
    return "".join(shown).encode("utf-8")


def expected_listing(layout, code_page):
    lines = []
    for item in layout["order"]:
        created = item["created"].strftime("%Y-%m-%d %H:%M:%S")
        modified = item["modified"].strftime("%Y-%m-%d %H:%M:%S")
        if "folder" in item:
            fields = [shown_name(item["path"], code_page) + b"/", b"-", b"-"]
        else:
            stored_size = item["stored_size"]
            fields = [shown_name(item["path"], code_page), b"%d" % item["size"],
                      b"-" if stored_size is None else b"%d" % stored_size]
        lines.append(b"\t".join(fields + [created.encode(), modified.encode()]))
    return lines


def check_good_archive(workdir, number, version, code_page, key_string, tables_first,
                       kinds, block_cache, random_bytes):
    label = "v%d cp%s key %s%s" % (version, code_page, show(key_string) if isinstance(key_string, bytes)
                                   else key_string, " tables first" if tables_first else "")
    tree = sample_tree(version, code_page, random_bytes)
    plain, layout = build_archive(tree, version, code_page or 0, tables_first, kinds, block_cache)
    if key_string == "fallback":
        scrambled, passed_key = scramble(bytes(plain), FALLBACK_KEY), b"any key at all"
    else:
        scrambled, passed_key = scramble(bytes(plain), make_key(key_string)), key_string
    archive = os.path.join(workdir, "good%d.dat" % number).encode()
    with open(archive, "wb") as f:
        f.write(scrambled)

    result = run([b"list", archive] + key_args(passed_key), label + " list")
    if result is not None:
        if result.returncode != 0:
            fail("%s: list %s" % (label, status(result)))
        else:
            got = result.stdout.splitlines()
            expected = expected_listing(layout, code_page if version == 4 else None)
            if sorted(got) != sorted(expected):
                missing = [show(x) for x in expected if x not in got][:4]
                extra = [show(x) for x in got if x not in expected][:4]
                fail("%s: list lines differ; expected but missing %s; unexpected %s"
                     % (label, missing, extra))

    result = run([b"verify", archive] + key_args(passed_key), label + " verify")
    if result is not None and result.returncode != 0:
        fail("%s: verify %s" % (label, status(result)))

    names_page = code_page if version == 4 else None
    for item in layout["order"]:
        if "folder" in item:
            continue
        result = run([b"cat", archive, host_path(item["path"], names_page)] + key_args(passed_key), label + " cat")
        if result is None:
            continue
        if result.returncode != 0:
            fail("%s: cat %s %s" % (label, show(item["path"]), status(result)))
        elif result.stdout != item["content"]:
            fail("%s: cat %s gave %d bytes, not the %d expected"
                 % (label, show(item["path"]), len(result.stdout), len(item["content"])))

    for path, found in LOOKUPS:
        result = run([b"cat", archive, path] + key_args(passed_key), label + " cat")
        if result is None:
            continue
        if found is None and result.returncode == 0:
            fail("%s: cat %s found a file; it names none" % (label, show(path)))
        elif found is not None and (result.returncode != 0
                                    or result.stdout != layout["entries"][found]["content"]):
            fail("%s: cat %s did not give %s (%s)" % (label, show(path), show(found),
                                                      status(result)))

    target = os.path.join(workdir, "out%d" % number).encode()
    result = run([b"extract", archive, target] + key_args(passed_key), label + " extract")
    if result is not None:
        if result.returncode != 0:
            fail("%s: extract %s" % (label, status(result)))
        else:
            expected = {host_path(item["path"], names_page): None if "folder" in item else item["content"]
                        for item in layout["order"]}
            got = read_tree(target)
            for path in sorted(set(expected) | set(got)):
                if path not in got:
                    fail("%s: extract left out %s" % (label, show(path)))
                elif path not in expected:
                    fail("%s: extract wrote %s, which is not in the archive" % (label, show(path)))
                elif got[path] != expected[path]:
                    fail("%s: extract wrote %s differently" % (label, show(path)))
        shutil.rmtree(target, ignore_errors=True)
    os.remove(archive)


def check_writer_itself():
    """The writer's own pieces against the document's worked examples."""
    if make_key(None) != bytes.fromhex("0125A8BF7CB5A8733BC72519"):
        fail("writer: default key is %s" % make_key(None).hex())
    if make_key(b"%ksq27(^WXE)") != bytes.fromhex("7325B08BB69BEBD5F85EAE10"):
        fail("writer: key of %%ksq27(^WXE) is %s" % make_key(b"%ksq27(^WXE)").hex())
    title = name_record(b"title.png", lead_byte_test(4, 932))
    if title != bytes.fromhex("03009502") + b"TITLE.PNG\0\0\0title.png\0\0\0":
        fail("writer: name record of title.png is %s" % title.hex())
    for block, decoded in [
            ("0A0000000F000000FF414243FF1802", b"ABCABCABCA"),
            ("0A0000000F00000010414243101902", b"ABCABCABCA"),
            ("030000000E0000004141414141 42".replace(" ", ""), b"AAB"),
            ("290000000E000000FF41FF240100", b"A" * 41)]:
        if decode_block(bytes.fromhex(block)) != decoded:
            fail("writer: example block %s does not decode to %r" % (block, decoded))


# --- Hostile archives ------------------------------------------------------

HOSTILE_KEY = b"Hostile-Key"


def hostile_tree():
    return [
        (b"a.txt", stored(b"stored contents " * 8)),
        (b"z.bin", packed(b"packed contents " * 20)),
        (b"sub", [(b"b.txt", stored(b"inside the folder")),
                  (b"inner", [(b"c.txt", stored(b"deeper"))])]),
    ]


def tree_with_block(block, size=None):
    size = struct.unpack_from("<I", block)[0] if size is None else size
    return [(b"a.txt", stored(b"fine")), (b"bad.bin", raw_block(block, size))]


def block(decoded_size, escape, tokens, block_size=None):
    block_size = 9 + len(tokens) if block_size is None else block_size
    return struct.pack("<II", decoded_size, block_size) + bytes([escape]) + tokens


def entry(layout, path):
    return layout["entries"][path]


def set_header(field_offset, value):
    return lambda buf, layout: put32(buf, field_offset, value)


def set_entry(path, field_offset, value):
    return lambda buf, layout: put32(buf, entry(layout, path)["entry_at"] + field_offset, value)


def set_record(path, field_offset, value):
    """Changes a field of a folder's directory record; path b"" is the root."""
    def change(buf, layout):
        at = layout["root_record_at"] if path == b"" else entry(layout, path)["record_at"]
        put32(buf, at + field_offset, value)
    return change


def point_folder_at(path, target):
    """Makes the folder entry at path use the directory record of target (b"" for the root)."""
    def change(buf, layout):
        record = 0 if target == b"" else entry(layout, target)["folder"] * 16
        put32(buf, entry(layout, path)["entry_at"] + 32, record)
    return change


def deep_chain(depth):
    """A v4 archive of folders nested depth levels deep, one inside the other."""
    names = name_record(b"d", lead_byte_test(4, 932))
    records = bytearray()
    entries = bytearray()
    for level in range(depth + 1):
        records += struct.pack("<IIII", max(level - 1, 0) * 44,
                               0xFFFFFFFF if level == 0 else (level - 1) * 16,
                               1 if level < depth else 0, level * 44)
    for level in range(depth):
        entries += struct.pack("<IIQQQIII", 0, DIRECTORY_ATTRIBUTES, 0, 0, 0, (level + 1) * 16, 0,
                               STORED)
    table = names + records + entries
    header = struct.pack("<HHIIIIII", 0x5844, 4, len(table), 28, 28, len(names) + len(records),
                         len(names), 932)
    return bytearray(header + table), None


def share_entries(path, owner):
    """Makes the folder at path list the entries of the folder owner."""
    def change(buf, layout):
        owner_record = entry(layout, owner)["record_at"]
        put32(buf, entry(layout, path)["record_at"] + 12, struct.unpack_from("<I", buf, owner_record + 12)[0])
    return change


def shared_entries_bomb(folders, files):
    """A root of many folders that all list the same many file entries."""
    names = name_record(b"x", lead_byte_test(4, 932))
    entries = bytearray()
    for index in range(folders):
        entries += struct.pack("<IIQQQIII", 0, DIRECTORY_ATTRIBUTES, 0, 0, 0, (index + 1) * 16, 0, STORED)
    for _ in range(files):
        entries += struct.pack("<IIQQQIII", 0, FILE_ATTRIBUTES, 0, 0, 0, 0, 0, STORED)
    records = struct.pack("<IIII", 0, 0xFFFFFFFF, folders, 0)
    for index in range(folders):
        records += struct.pack("<IIII", index * 44, 0, files, folders * 44)
    table = names + entries + records
    header = struct.pack("<HHIIIIII", 0x5844, 4, len(table), 28, 28, len(names),
                         len(names) + len(entries), 932)
    return bytearray(header + table), None


def fifo(data):
    """In place of the archive file: a FIFO, which nothing may open for reading."""
    return None


def set_times(filetime_value):
    """Puts one FILETIME value in every time field of every entry."""
    def change(buf, layout):
        for item in layout["order"]:
            for field_offset in (8, 16, 24):
                struct.pack_into("<Q", buf, item["entry_at"] + field_offset, filetime_value)
    return change


def share_data(source):
    """Points every file entry at the data of the file at source."""
    def change(buf, layout):
        at = entry(layout, source)["entry_at"]
        for item in layout["order"]:
            if "folder" not in item:
                buf[item["entry_at"] + 32:item["entry_at"] + 44] = buf[at + 32:at + 44]
    return change


def nested_long_names(levels, length):
    tree = [(b"end.txt", stored(b"x"))]
    for _ in range(levels):
        tree = [(b"n" * length, tree)]
    return tree


def truncate(length):
    return lambda data: data[:length]


LIST_VERIFY_EXTRACT = ("list", "verify", "extract")
READING = ("verify", "extract", "cat")
ALL = LIST_VERIFY_EXTRACT + ("cat",)
CONTROL_NAMES = [(b"esc\x1b[2Jred", stored(b"1")), (b"line\nbreak", stored(b"2")),
                 (b"sub", [(b"bell\x07 del\x7f", stored(b"3"))])]
ESC = 0xF0
# Names that would drive a terminal once shown as UTF-8: C1 controls, a raw
# C1 byte and a right-to-left override (code page 65001 is UTF-8).
HIDDEN_CONTROL_NAMES = [(b"csi\xc2\x9b2J", stored(b"1")), (b"raw\x9b", stored(b"2")),
                        (b"evil\xe2\x80\xaetxt.exe", stored(b"3"))]

# name, tree (None: hostile_tree(); or a function giving the plain archive), change
# to the plain archive, change to the scrambled file, key string passed to the tool
# (None: the one it was written with), commands, path for cat
HOSTILE = [
    ("header cut to 20 bytes", None, None, truncate(20), None, LIST_VERIFY_EXTRACT),
    ("header cut to 5 bytes", None, None, truncate(5), None, LIST_VERIFY_EXTRACT),
    ("empty file", None, None, truncate(0), None, LIST_VERIFY_EXTRACT),
    ("version 5", None, set_header(0, 0x00055844), None, None, LIST_VERIFY_EXTRACT),
    ("table block longer than the file", None, set_header(4, 0x7FFFFFF0), None, None,
     LIST_VERIFY_EXTRACT),
    ("table block starts past the end", None, set_header(12, 0x00100000), None, None,
     LIST_VERIFY_EXTRACT),
    ("table offset plus size wraps around", None,
     lambda buf, layout: (put32(buf, 12, 0xFFFFFF00), put32(buf, 4, 0x200)), None, None,
     LIST_VERIFY_EXTRACT),
    ("file table outside the table block", None, set_header(16, 0x00FFFFF0), None, None,
     LIST_VERIFY_EXTRACT),
    ("directory table outside the table block", None, set_header(20, 0xFFFFFFF8), None, None,
     LIST_VERIFY_EXTRACT),
    ("root holds more entries than the table", None, set_record(b"", 8, 0x10000000), None, None,
     LIST_VERIFY_EXTRACT),
    ("root entries start outside the table", None, set_record(b"", 12, 0xFFFFFFF0), None, None,
     LIST_VERIFY_EXTRACT),
    ("root entry count whose size wraps around", None,
     set_record(b"", 8, (1 << 32) // 44 + 1), None, None, LIST_VERIFY_EXTRACT),
    ("entry name offset wraps around", None, set_entry(b"sub/b.txt", 0, 0xFFFFFFFC), None, None,
     LIST_VERIFY_EXTRACT),
    ("entry name record outside the table", None, set_entry(b"sub/b.txt", 0, 0x7FFFFFFF), None,
     None, LIST_VERIFY_EXTRACT),
    ("name record running past the table", None,
     lambda buf, layout: struct.pack_into("<H", buf, entry(layout, b"sub/b.txt")["name_at"], 0xFFFF),
     None, None, LIST_VERIFY_EXTRACT),
    ("folder record outside the table", None, set_entry(b"sub", 32, 0x7FFFFFF0), None, None,
     LIST_VERIFY_EXTRACT),
    ("folder record offset wraps around", None, set_entry(b"sub", 32, 0xFFFFFFF8), None, None,
     LIST_VERIFY_EXTRACT),
    ("folder record running past the table", None,
     lambda buf, layout: put32(buf, entry(layout, b"sub")["entry_at"] + 32,
                               layout["table_size"] - layout["directory_table_offset"] - 8),
     None, None, LIST_VERIFY_EXTRACT),
    ("parent link to a non-folder offset", None, set_record(b"sub", 4, 8), None, None,
     LIST_VERIFY_EXTRACT),
    ("folder that contains the root", None, point_folder_at(b"sub", b""), None, None,
     LIST_VERIFY_EXTRACT),
    ("folder that contains itself", None, point_folder_at(b"sub/inner", b"sub"), None, None,
     LIST_VERIFY_EXTRACT),
    ("folder reached twice",
     [(b"one", [(b"x.txt", stored(b"x"))]), (b"two", [(b"y.txt", stored(b"y"))])],
     point_folder_at(b"two", b"one"), None, None, LIST_VERIFY_EXTRACT),
    ("folders nested 100000 deep", lambda: deep_chain(100_000), None, None, None,
     LIST_VERIFY_EXTRACT),
    ("folders nested 257 deep", lambda: deep_chain(257), None, None, None, ALL, b"d/" * 257 + b"x"),
    ("two folders listing the same entries",
     [(b"one", [(b"x.txt", stored(b"x"))]), (b"two", [(b"y.txt", stored(b"y"))])],
     share_entries(b"two", b"one"), None, None, ALL, b"two/x.txt"),
    ("a run of entries reaching into another folder's",
     [(b"one", [(b"x.txt", stored(b"x")), (b"w.txt", stored(b"w"))]), (b"two", [(b"y.txt", stored(b"y"))])],
     set_record(b"one", 8, 3), None, None, ALL, b"one/y.txt"),
    ("2000 folders sharing 2000 entries", lambda: shared_entries_bomb(2000, 2000), None, None, None,
     ALL, b"x"),
    ("a FIFO in place of the archive", None, None, fifo, None, ALL, b"a.txt"),
    ("data start past the end", None, set_header(8, 0x7FFFFFF0), None, None, READING, b"a.txt"),
    ("stored data past the end", None, set_entry(b"a.txt", 32, 0x00100000), None, None, READING,
     b"a.txt"),
    ("stored size past the end", None, set_entry(b"a.txt", 36, 0xFFFFFFF0), None, None, READING,
     b"a.txt"),
    ("data offset wraps around", None, set_entry(b"a.txt", 32, 0xFFFFFFF8), None, None, READING,
     b"a.txt"),
    ("compressed block past the end", None, set_entry(b"z.bin", 40, 0x00FFFFF0), None, None,
     READING, b"z.bin"),
    ("compressed block of huge size", None, set_entry(b"z.bin", 40, 0xFFFFFFF0), None, None,
     READING, b"z.bin"),
    ("block ends inside a back-reference", tree_with_block(block(10, ESC, b"ABCD" + bytes([ESC, 2, 0]))),
     None, None, None, READING, b"bad.bin"),
    ("block ends on the escape byte", tree_with_block(block(10, ESC, b"ABCD" + bytes([ESC]))),
     None, None, None, READING, b"bad.bin"),
    ("block size field beyond the block", tree_with_block(block(8, ESC, b"ABCDABCD", 60)),
     None, None, None, READING, b"bad.bin"),
    ("block size field below its header", tree_with_block(block(8, ESC, b"ABCDABCD", 4)),
     None, None, None, READING, b"bad.bin"),
    ("back-reference past the decoded size",
     tree_with_block(block(6, ESC, b"AB" + bytes([ESC, 0x20, 0]))), None, None, None, READING,
     b"bad.bin"),
    ("literal past the decoded size", tree_with_block(block(2, ESC, b"ABC")), None, None, None,
     READING, b"bad.bin"),
    ("block claiming 4 GB decoded", tree_with_block(block(0xFFFFFFF0, ESC, b"ABC")), None, None,
     None, READING, b"bad.bin"),
    # Could decode to its claim by the size of the block alone: under the
    # address limit the claim is more than the tool may take.
    ("1 MB block claiming 2 GB decoded", tree_with_block(block(0x7F000000, ESC, b"A" * (1 << 20))),
     None, None, None, READING, b"bad.bin"),
    ("block decodes short", tree_with_block(block(10, ESC, b"ABC")), None, None, None, READING,
     b"bad.bin"),
    ("block decodes to less than the entry size", tree_with_block(block(3, ESC, b"ABC"), 5),
     None, None, None, READING, b"bad.bin"),
    ("block decodes to more than the entry size", tree_with_block(block(3, ESC, b"ABC"), 2),
     None, None, None, READING, b"bad.bin"),
    ("back-reference before the start",
     tree_with_block(block(6, ESC, b"AB" + bytes([ESC, 0, 2]))), None, None, None, READING,
     b"bad.bin"),
    ("back-reference with four distance bytes",
     tree_with_block(block(8, ESC, b"ABCD" + bytes([ESC, 3, 0, 0, 0, 0]))), None, None, None,
     READING, b"bad.bin"),
    ("file named ..", [(b"..", stored(b"up"))], None, None, None, ("extract",)),
    ("folder named ..", [(b"..", [(b"..", [(b"up.txt", stored(b"up"))])])], None, None, None,
     ("extract",)),
    ("file with an empty name", None,
     lambda buf, layout: struct.pack_into("<H", buf, entry(layout, b"sub/b.txt")["name_at"], 0),
     None, None, ("extract",)),
    ("file name climbing out", [(b"../up.txt", stored(b"up"))], None, None, None, ("extract",)),
    ("file name with a slash", [(b"a/b.txt", stored(b"slash"))], None, None, None, ("extract",)),
    ("file name climbing out with a backslash", [(b"..\\up.txt", stored(b"up"))], None, None, None,
     ("extract",)),
    ("folder named .", [(b".", [(b"f.txt", stored(b"dot"))])], None, None, None, ("extract",)),
    ("folder name with a slash", [(b"x/../..", [(b"up.txt", stored(b"up"))])], None, None, None,
     ("extract",)),
    ("names with control bytes", CONTROL_NAMES, None, None, None, ("extract",)),
    ("two files of one name in a folder", [(b"twin", stored(b"1")), (b"twin", stored(b"2"))], None,
     None, None, ("extract",)),
    ("a file and a folder of one name", [(b"twin", stored(b"1")), (b"twin", [])], None, None, None,
     ("extract",)),
    # What a lookup matches (the upper-case copy) names another file than the
    # name as written, which list and extract show.
    ("upper-case copy naming another file", [(b"title.png", stored(b"shown")), (b"other.png", stored(b"loaded"))],
     lambda buf, layout: buf.__setitem__(slice(entry(layout, b"title.png")["name_at"] + 4,
                                               entry(layout, b"title.png")["name_at"] + 13), b"OTHER.PNG"),
     None, None, ALL, b"title.png"),
    # Paths are capped at 4095 bytes; names shared by nested folders would otherwise
    # make path building quadratic.
    ("1000-byte names nested 5 deep", nested_long_names(5, 1000), None, None, None,
     LIST_VERIFY_EXTRACT),
    # 2000 entries sharing one 8 KB block that decodes to 16 MiB: more than the
    # archive could decode to without shared data.
    ("2000 files sharing one 16 MiB block",
     [(b"big.bin", raw_block(block(MAX_LENGTH * 2047 + 1, ESC, b"A" + bytes([ESC, 0xFD, 255, 0]) * 2047),
                             MAX_LENGTH * 2047 + 1))] + [(b"copy%04d" % i, stored(b"")) for i in range(2000)],
     share_data(b"big.bin"), None, None, ("verify", "extract")),
    ("file name longer than this file system takes", [(b"n" * 300, stored(b"long"))], None, None, None,
     ("extract",)),
    ("key string missing", None, None, None, b"", LIST_VERIFY_EXTRACT),
    ("wrong key string", None, None, None, b"Quartz-9!", LIST_VERIFY_EXTRACT),
]


# The unchanged archives behind the hostile cases, which must read cleanly, so
# that each refusal above comes from its own change.
CONTROLS = [
    ("unchanged base", None, None, None, None, LIST_VERIFY_EXTRACT + ("cat",), b"sub/b.txt"),
    ("folders nested 100 deep", lambda: deep_chain(100), None, None, None, LIST_VERIFY_EXTRACT),
    ("folders nested 256 deep", lambda: deep_chain(256), None, None, None, LIST_VERIFY_EXTRACT),
    ("names with control bytes", CONTROL_NAMES, None, None, None, ("list", "verify", "cat"),
     b"line\nbreak"),
    # "raw\x9b" is no UTF-8, so it has no host name and extract refuses it.
    ("names with hidden controls", lambda: build_archive(HIDDEN_CONTROL_NAMES, 4, 65001), None, None, None,
     ("list", "verify", "cat"), b"evil\xe2\x80\xaetxt.exe"),
    ("2000 files sharing one small block",
     [(b"big.bin", packed(b"shared " * 100))] + [(b"copy%04d" % i, stored(b"")) for i in range(2000)],
     share_data(b"big.bin"), None, None, ALL, b"copy1999"),
    ("two folders", [(b"one", [(b"x.txt", stored(b"x"))]), (b"two", [(b"y.txt", stored(b"y"))])],
     None, None, None, LIST_VERIFY_EXTRACT),
    ("valid block", tree_with_block(block(10, ESC, b"ABC" + bytes([ESC, 0x18, 2]))), None, None,
     None, READING, b"bad.bin"),
    # One literal, then back-references of 8195 bytes at distance 1 (t 0xFC, code 0xFD above
    # the escape, x 255): the most a block can expand.
    ("block at the largest expansion",
     tree_with_block(block(MAX_LENGTH * 200 + 1, ESC, b"A" + bytes([ESC, 0xFD, 255, 0]) * 200)),
     None, None, None, READING, b"bad.bin"),
] + [("times of %#x" % value, None, set_times(value), None, None, LIST_VERIFY_EXTRACT)
     for value in (0, 0x7FFFFFFFFFFFFFFF, 0x8000000000000000, 0xFFFFFFFFFFFFFFFF)]


def raw_controls(output, allowed):
    """What would drive a terminal in the output: C0 controls and DEL, C1
    controls and the other hidden controls, raw or as UTF-8."""
    text = output.decode("utf-8", "surrogateescape")
    return [repr(ch) for ch in text if ch not in allowed and (ord(ch) < 0x20 or ord(ch) == 0x7F
            or ord(ch) in HIDDEN_CONTROLS or 0xDC80 <= ord(ch) <= 0xDCFF)]


def check_hostile(workdir, number, case, refused=True):
    name, tree, change_plain, change_file, passed_key, commands = case[:6]
    cat_path = case[6] if len(case) > 6 else None
    if callable(tree):
        plain, layout = tree()
    else:
        plain, layout = build_archive(tree or hostile_tree(), 4, 932)
    if change_plain:
        change_plain(plain, layout)
    data = scramble(bytes(plain), make_key(HOSTILE_KEY))
    if change_file:
        data = change_file(data)
    folder = os.path.join(workdir, "hostile%d" % number).encode()
    os.mkdir(folder)
    archive = os.path.join(folder, b"a.dat")
    if data is None:
        os.mkfifo(archive)
    else:
        with open(archive, "wb") as f:
            f.write(data)
    key = HOSTILE_KEY if passed_key is None else passed_key
    for command in commands:
        args = {"list": [b"list", archive], "verify": [b"verify", archive],
                "extract": [b"extract", archive, os.path.join(folder, b"out")],
                "cat": [b"cat", archive, cat_path]}[command]
        what = "%s '%s': %s" % ("hostile" if refused else "control", name, command)
        result = run(args + key_args(key), what)
        if result is None:
            continue
        raw = raw_controls(result.stderr, "\n")
        if command in ("list", "verify"):
            raw += raw_controls(result.stdout, "\t\n")
        if raw:
            fail("%s: raw control bytes in the output: %s" % (what, sorted(set(raw))))
        if command == "list" and result.returncode == 0 and layout is not None:
            lines = result.stdout.count(b"\n")
            if lines != len(layout["order"]):
                fail("%s: %d lines for %d entries" % (what, lines, len(layout["order"])))
        if command == "extract" and refused and os.path.lexists(os.path.join(folder, b"out")):
            fail("%s: refused, but created the target folder" % what)
        if not refused:
            if result.returncode != 0:
                fail("%s: %s, expected success" % (what, status(result)))
        elif result.returncode < 0:
            fail("%s: killed by signal %d" % (what, -result.returncode))
        elif result.returncode == 0:
            fail("%s: exit 0, expected a refusal" % what)
        elif not result.stderr.strip():
            fail("%s: exit %d with nothing on standard error" % (what, result.returncode))
    outside = [p for p in read_tree(os.fsencode(workdir)) if not p.startswith(b"hostile%d/out" % number)
               and p not in (b"hostile%d" % number, b"hostile%d/a.dat" % number)
               and not p.startswith(b"good")]
    if outside:
        fail("'%s': wrote outside the extract folder: %s" % (name, [show(p) for p in outside]))
        for path in sorted(outside, reverse=True):
            stray = os.path.join(os.fsencode(workdir), path)
            shutil.rmtree(stray) if os.path.isdir(stray) and not os.path.islink(stray) else os.remove(stray)
    shutil.rmtree(folder, ignore_errors=True)


def main():
    global TOOL, LIMIT_ADDRESS_SPACE
    emulated = sys.argv[2:] == ["--emulated"]
    if len(sys.argv) != 2 + emulated:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    TOOL = os.path.abspath(sys.argv[1]).encode()
    LIMIT_ADDRESS_SPACE = not emulated and subprocess.run(
        [TOOL, b"--help"], capture_output=True, preexec_fn=limit_address_space).returncode == 0
    if not LIMIT_ADDRESS_SPACE and not emulated:
        print("note: the tool does not start in %d MiB of address space; running it without the limit"
              % (ADDRESS_LIMIT >> 20))
    check_writer_itself()
    generator = random.Random(20261214)
    random_bytes = lambda count: bytes(generator.getrandbits(8) for _ in range(count))

    kinds = set()
    block_cache = {}
    with tempfile.TemporaryDirectory(prefix="torvalen-indep-") as workdir:
        for number, (version, code_page, key_string, tables_first) in enumerate(GOOD_ARCHIVES):
            check_good_archive(workdir, number, version, code_page, key_string, tables_first,
                               kinds, block_cache, random_bytes)
        for content, escape in block_cache:
            block_bytes = block_cache[(content, escape)][0]
            if decode_block(block_bytes) != content:
                fail("writer: a block of the encoder does not decode back")
        wanted = {"literal", "escaped escape", "distance bytes 1", "distance bytes 2",
                  "distance bytes 3", "extra length byte", "no extra length byte",
                  "overlapping copy", "longest length", "code above escape", "code below escape"}
        if wanted - kinds:
            fail("writer: the sample files never produced %s" % sorted(wanted - kinds))
        for number, case in enumerate(CONTROLS):
            check_hostile(workdir, len(HOSTILE) + number, case, refused=False)
        for number, case in enumerate(HOSTILE):
            check_hostile(workdir, number, case)

    checked = "%d archive kinds, %d hostile cases, %d controls" % (len(GOOD_ARCHIVES), len(HOSTILE),
                                                                  len(CONTROLS))
    if FAILURES:
        print("%d failed checks (%s)" % (len(FAILURES), checked), file=sys.stderr)
        return 1
    print("all checks passed: " + checked)
    return 0


if __name__ == "__main__":
    sys.exit(main())
