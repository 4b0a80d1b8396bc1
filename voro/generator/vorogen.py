#!/usr/bin/env python3
"""Generates the C++ of the message and enum definitions under voro/.

    vorogen.py --out DIR [--parts N] file.def [file.def ...]

For every definition file named on the command line it writes
DIR/voro/<stem>.h and DIR/voro/<stem>.cpp. With --parts N the source is
split into N translation units of about the same size, <stem>.cpp and
<stem>.part2.cpp to <stem>.partN.cpp, so that a large family compiles on
several cores; a declaration's code is never split. Files pulled in with "include"
lend their types and their header, but are generated only when they are
named as well. The definition format is described at the top of the files in
voro/definitions. Only the standard library is used.
"""

import argparse
import hashlib
import os
import re
import sys

SCALARS = {
    'u8': ('uint8_t', 1), 'u16': ('uint16_t', 2), 'u32': ('uint32_t', 4), 'u64': ('uint64_t', 8),
    's8': ('int8_t', 1), 's16': ('int16_t', 2), 's32': ('int32_t', 4), 's64': ('int64_t', 8),
    'f32': ('float', 4), 'f64': ('double', 8), 'bool': ('bool', 1),
}
ENUM_UNDERLYING = ('u8', 'u16', 'u32', 'u64')
FNV_OFFSET_BASIS = 2166136261
FNV_PRIME = 16777619
IDENT = re.compile(r'^[A-Za-z_][A-Za-z0-9_]*$')
QUALIFIED = re.compile(r'^[A-Za-z_][A-Za-z0-9_]*(::[A-Za-z_][A-Za-z0-9_]*)*$')
RANGE = re.compile(r'^(.*)\{(\d+)\.\.(\d+)\}(.*)$')


class DefError(Exception):
    pass


def fnv1_32(name):
    """The 32-bit FNV-1 hash of the lower-cased name (multiply, then xor)."""
    value = FNV_OFFSET_BASIS
    for byte in name.lower().encode('ascii'):
        value = (value * FNV_PRIME) & 0xFFFFFFFF
        value ^= byte
    return value


def lower_first(name):
    return name[0].lower() + name[1:]


def upper_first(name):
    return name[0].upper() + name[1:]


# ---------------------------------------------------------------- model

class Decl:
    def __init__(self, kind, name, ns, where):
        self.kind, self.name, self.ns, self.where = kind, name, ns, where

    @property
    def qualified(self):
        return '::' + self.ns + '::' + self.name


class EnumMember:
    def __init__(self, name, value, alias, sentinel):
        self.name, self.value, self.alias, self.sentinel = name, value, alias, sentinel


class Enum(Decl):
    def __init__(self, name, ns, where, underlying, lookup, hashed):
        super().__init__('enum', name, ns, where)
        self.underlying, self.lookup, self.hashed = underlying, lookup, hashed
        self.members = []
        self.options = set()  # 'hash': a version hash of the definition

    def definition_text(self):
        return 'enum %s : %s\n' % (self.name, self.underlying) + ''.join(
            '%s = %d\n' % (m.name, m.value) for m in self.members)

    @property
    def cpp_type(self):
        return SCALARS[self.underlying][0]

    @property
    def size(self):
        return SCALARS[self.underlying][1]

    def values(self):
        return [m for m in self.members if not m.alias]


class Field:
    def __init__(self, type_text, name, where):
        self.type_text, self.name, self.where = type_text, name, where
        self.base = None      # 'scalar', 'enum', 'struct', 'char', 'string8', 'bytes8', 'string16', 'vector'
        self.scalar = None    # key of SCALARS
        self.decl = None      # Enum or Struct
        self.count = None     # fixed array length, or None
        self.length_type = None  # 'u8' or 'u16' for prefixed fields
        self.element = None   # a list's element (a Field without a name of its own)


RECORD_OPTIONS = ('json', 'hash')


def record_options(words, where):
    """json: GetJSON and SetFromJSON; hash: a version hash of the definition."""
    for word in words:
        if word not in RECORD_OPTIONS:
            raise DefError('%s: unknown option %s (known: %s)' % (where, word, ', '.join(RECORD_OPTIONS)))
    return set(words)


class Struct(Decl):
    """A record in packed wire form (packed families) or with owned fields (fieldwise)."""

    def __init__(self, kind, name, ns, where, options=()):
        super().__init__(kind, name, ns, where)
        self.fields = []
        self.options = set(options)

    def definition_text(self):
        return '%s %s\n' % (self.kind, self.name) + ''.join('%s %s\n' % (f.type_text, f.name) for f in self.fields)


class PackedMember:
    def __init__(self, tag, struct, declared, variable):
        self.tag, self.struct, self.declared, self.variable = tag, struct, declared, variable

    @property
    def member_name(self):
        return lower_first(self.struct.name)


class PackedFamily(Decl):
    def __init__(self, name, ns, where, low, high, buffer_size):
        super().__init__('packed', name, ns, where)
        self.low, self.high, self.buffer_size = low, high, buffer_size
        self.members = []


class FieldwiseMember:
    def __init__(self, tag, name, struct):
        self.tag, self.name, self.struct = tag, name, struct


class FieldwiseFamily(Decl):
    def __init__(self, name, ns, where, options=()):
        super().__init__('fieldwise', name, ns, where)
        self.members = []
        self.options = set(options)

    def definition_text(self):
        return 'fieldwise %s\n' % self.name + ''.join(
            '%d %s\n%s' % (m.tag, m.name, m.struct.definition_text()) for m in self.members)


class UnionMember:
    def __init__(self, tag, type_name, where):
        self.tag, self.type_name, self.where = tag, type_name, where
        self.decl = None  # a message or a union

    @property
    def name(self):
        return self.decl.name


class UnionFamily(Decl):
    """A tagged union of messages (or of other unions), each read and written in
    place after its tag; tag 0 is Error, a member without fields."""

    def __init__(self, name, ns, where):
        super().__init__('union', name, ns, where)
        self.members = []

    @property
    def highest(self):
        return max([0] + [m.tag for m in self.members])


class UnionTable(Decl):
    """Several unions written as one table: a row per tag, a column per union."""

    def __init__(self, names, ns, where):
        super().__init__('unions', names[0], ns, where)
        self.unions = [UnionFamily(name, ns, where) for name in names]


class DefFile:
    def __init__(self, path):
        self.path = path
        self.stem = os.path.splitext(os.path.basename(path))[0]
        self.includes = []
        self.decls = []

    def visible(self):
        """Declarations of this file and of everything it includes."""
        seen, out, todo = set(), [], [self]
        while todo:
            f = todo.pop()
            if f.path in seen:
                continue
            seen.add(f.path)
            out.extend(f.decls)
            todo.extend(f.includes)
        return out


# ---------------------------------------------------------------- parsing

def logical_lines(path):
    with open(path, encoding='utf-8') as handle:
        for number, raw in enumerate(handle, 1):
            text = raw.split('#', 1)[0].rstrip()
            if not text.strip():
                continue
            if '\t' in text:
                raise DefError('%s:%d: use spaces, not tabs' % (path, number))
            indent = len(text) - len(text.lstrip(' '))
            yield '%s:%d' % (path, number), indent, text.strip().split()


def expand_range(name, where):
    match = RANGE.match(name)
    if not match:
        return [name]
    first, last = int(match.group(2)), int(match.group(3))
    if first > last:
        raise DefError('%s: empty range in %s' % (where, name))
    return ['%s%d%s' % (match.group(1), i, match.group(4)) for i in range(first, last + 1)]


def parse_int(text, where):
    try:
        return int(text, 0)
    except ValueError:
        raise DefError('%s: not a number: %s' % (where, text))


class Parser:
    def __init__(self):
        self.files = {}

    def load(self, path):
        path = os.path.abspath(path)
        if path in self.files:
            return self.files[path]
        deffile = DefFile(path)
        self.files[path] = deffile
        ns = None
        block = None  # (decl, indent of its lines)
        member = None  # current family member taking fields
        lines = list(logical_lines(path))
        for where, indent, words in lines:
            if indent == 0:
                block, member = None, None
                keyword = words[0]
                if keyword == 'include':
                    if len(words) != 2:
                        raise DefError('%s: include takes one file name' % where)
                    deffile.includes.append(self.load(os.path.join(os.path.dirname(path), words[1])))
                elif keyword == 'namespace':
                    if len(words) != 2 or not QUALIFIED.match(words[1]):
                        raise DefError('%s: namespace takes one qualified name' % where)
                    ns = words[1]
                else:
                    if ns is None:
                        raise DefError('%s: a namespace line must come first' % where)
                    block = self.start_block(where, words, ns)
                    deffile.decls.append(block)
                continue
            if block is None:
                raise DefError('%s: indented line outside a declaration' % where)
            member = self.block_line(block, member, where, indent, words)
        expanded = []
        for decl in deffile.decls:
            expanded.extend(decl.unions if isinstance(decl, UnionTable) else [decl])
        deffile.decls = expanded
        for decl in deffile.decls:
            self.finish(decl, deffile)
        return deffile

    def start_block(self, where, words, ns):
        keyword = words[0]
        if len(words) < 2 or not IDENT.match(words[1] if keyword != 'unions' else words[1].split('{')[0]):
            raise DefError('%s: %s needs a name' % (where, keyword))
        name = words[1]
        rest = words[2:]
        if keyword == 'enum':
            if len(rest) < 2 or rest[0] != ':' or rest[1] not in ENUM_UNDERLYING:
                raise DefError('%s: write "enum Name : u8" (u8, u16, u32 or u64)' % where)
            flags = rest[2:]
            for flag in flags:
                if flag not in ('lookup', 'hash'):
                    raise DefError('%s: unknown enum option %s' % (where, flag))
            enum = Enum(name, ns, where, rest[1], 'lookup' in flags, False)
            enum.options = {flag for flag in flags if flag == 'hash'}
            return enum
        if keyword == 'audioids':
            if rest:
                raise DefError('%s: audioids takes only a name' % where)
            enum = Enum(name, ns, where, 'u32', False, True)
            enum.members.append(EnumMember('Invalid', 0, False, False))
            return enum
        if keyword == 'struct':
            if rest:
                raise DefError('%s: struct takes only a name' % where)
            return Struct(keyword, name, ns, where)
        if keyword == 'record':
            return Struct(keyword, name, ns, where, record_options(rest, where))
        if keyword == 'packed':
            if len(rest) != 4 or rest[0] != 'tags' or rest[2] != 'buffer' or '..' not in rest[1]:
                raise DefError('%s: write "packed Name tags LOW..HIGH buffer BYTES"' % where)
            low, high = (parse_int(t, where) for t in rest[1].split('..', 1))
            if not 0 <= low <= high <= 255:
                raise DefError('%s: tags must lie within 0..255' % where)
            return PackedFamily(name, ns, where, low, high, parse_int(rest[3], where))
        if keyword == 'fieldwise':
            return FieldwiseFamily(name, ns, where, record_options(rest, where))
        if keyword == 'message':
            if rest:
                raise DefError('%s: message takes only a name' % where)
            return Struct(keyword, name, ns, where)
        if keyword == 'union':
            if rest:
                raise DefError('%s: union takes only a name' % where)
            return UnionFamily(name, ns, where)
        if keyword == 'unions':
            if rest:
                raise DefError('%s: write "unions Name_{1..N}"' % where)
            names = expand_range(name, where)
            if len(names) < 2:
                raise DefError('%s: a union table names a range, such as Name_{1..5}' % where)
            return UnionTable(names, ns, where)
        raise DefError('%s: unknown declaration %s' % (where, keyword))

    def block_line(self, block, member, where, indent, words):
        if isinstance(block, Enum):
            self.enum_line(block, where, words)
            return None
        if isinstance(block, Struct):
            block.fields.append(self.field(where, words))
            return None
        if isinstance(block, (UnionFamily, UnionTable)):
            self.union_line(block, where, words)
            return None
        if member is not None and indent > member[1]:
            member[0].fields.append(self.field(where, words))
            return member
        tag = parse_int(words[0], where)
        if isinstance(block, PackedFamily):
            if len(words) != 4 or words[2] != 'size' or not IDENT.match(words[1]):
                raise DefError('%s: write "TAG TypeName size S" (S: bytes, or n+K)' % where)
            size_text = words[3]
            variable = size_text.startswith('n+')
            declared = parse_int(size_text[2:] if variable else size_text, where)
            struct = Struct('struct', words[1], block.ns, where)
            block.members.append(PackedMember(tag, struct, declared, variable))
            return (struct, indent)
        # fieldwise
        if len(words) not in (2, 3) or not IDENT.match(words[1]):
            raise DefError('%s: write "TAG memberName [TypeName]"' % where)
        type_name = words[2] if len(words) == 3 else upper_first(words[1])
        struct = Struct('record', type_name, block.ns, where, block.options)
        block.members.append(FieldwiseMember(tag, words[1], struct))
        return (struct, indent)

    def union_line(self, block, where, words):
        """"TAG Type" in a union; "TAG Type..." in a table, one cell per union
        or one for all, where "-" leaves the tag out and "same" repeats the
        cell on its left."""
        tag = parse_int(words[0], where)
        cells = words[1:]
        unions = block.unions if isinstance(block, UnionTable) else [block]
        if len(cells) == 1:
            cells = cells * len(unions)
        if len(cells) != len(unions):
            raise DefError('%s: give one type or one cell per union (%d)' % (where, len(unions)))
        previous = None
        for union, cell in zip(unions, cells):
            if cell == 'same':
                if previous is None:
                    raise DefError('%s: "same" needs a cell on its left' % where)
                cell = previous
            previous = cell
            if cell == '-':
                continue
            if not IDENT.match(cell):
                raise DefError('%s: bad type name %s' % (where, cell))
            union.members.append(UnionMember(tag, cell, where))

    def enum_line(self, enum, where, words):
        names = expand_range(words[0], where)
        rest = words[1:]
        value = None
        if len(rest) >= 2 and rest[0] == '=':
            value = parse_int(rest[1], where)
            rest = rest[2:]
        alias = 'alias' in rest
        sentinel = 'sentinel' in rest
        if any(flag not in ('alias', 'sentinel') for flag in rest):
            raise DefError('%s: unknown member option in %s' % (where, ' '.join(words)))
        if enum.hashed and (value is not None or alias or sentinel):
            raise DefError('%s: audio ids take their values from their names' % where)
        if alias and (value is None or len(names) != 1):
            raise DefError('%s: an alias names one value: "Name = value alias"' % where)
        for name in names:
            if not IDENT.match(name):
                raise DefError('%s: bad member name %s' % (where, name))
            if enum.hashed:
                member_value = fnv1_32(name)
            elif value is not None:
                member_value = value
            else:
                previous = enum.values()
                member_value = previous[-1].value + 1 if previous else 0
            enum.members.append(EnumMember(name, member_value, alias, sentinel))
            value = None

    def field(self, where, words):
        if len(words) != 2 or not IDENT.match(words[1]):
            raise DefError('%s: write "type name"' % where)
        return Field(words[0], words[1], where)

    # -------------------------------------------------------- checking

    def finish(self, decl, deffile):
        if isinstance(decl, Enum):
            self.check_enum(decl)
        elif isinstance(decl, Struct) and decl.kind == 'message':
            for f in decl.fields:
                self.resolve_message_field(f, decl, deffile)
            if len({f.name for f in decl.fields}) != len(decl.fields):
                raise DefError('%s: a field of %s is named twice' % (decl.where, decl.name))
        elif isinstance(decl, Struct):
            self.resolve_fields(decl, deffile, packed=decl.kind == 'struct')
        elif isinstance(decl, UnionFamily):
            self.check_union(decl, deffile)
        elif isinstance(decl, PackedFamily):
            self.check_packed(decl, deffile)
        elif isinstance(decl, FieldwiseFamily):
            self.check_fieldwise(decl, deffile)

    def check_enum(self, enum):
        names, values = set(), {}
        limit = 1 << (8 * enum.size)
        for m in enum.members:
            if m.name in names:
                raise DefError('%s: %s named twice in %s' % (enum.where, m.name, enum.name))
            names.add(m.name)
            if not 0 <= m.value < limit:
                raise DefError('%s: %s = %d does not fit %s' % (enum.where, m.name, m.value, enum.underlying))
            if m.alias:
                continue
            if m.value in values:
                raise DefError('%s: %s and %s share the value %d' % (enum.where, values[m.value], m.name, m.value))
            values[m.value] = m.name

    def lookup_type(self, name, ns, deffile, where):
        candidates = [d for d in deffile.visible()
                      if isinstance(d, (Enum, Struct)) and
                      (d.qualified.endswith('::' + name) or d.qualified == '::' + name)]
        if not candidates:
            raise DefError('%s: unknown type %s' % (where, name))
        if len(candidates) > 1:
            same = [d for d in candidates if d.qualified == '::' + ns + '::' + name]
            if len(same) != 1:
                raise DefError('%s: type %s is ambiguous' % (where, name))
            return same[0]
        return candidates[0]

    def resolve_fields(self, struct, deffile, packed):
        names = set()
        for index, f in enumerate(struct.fields):
            if f.name in names:
                raise DefError('%s: field %s named twice' % (f.where, f.name))
            names.add(f.name)
            text = f.type_text
            last = index == len(struct.fields) - 1
            if packed:
                array = re.match(r'^(.+)\[(\d+)\]$', text)
                if array:
                    text, f.count = array.group(1), int(array.group(2))
                    if f.count < 1:
                        raise DefError('%s: an array holds at least one element' % f.where)
                if text in ('string8', 'bytes8'):
                    if f.count is not None or not last:
                        raise DefError('%s: %s must be the last field and not an array' % (f.where, text))
                    f.base, f.length_type = text, 'u8'
                    continue
                if text == 'char':
                    if f.count is None:
                        raise DefError('%s: write char[N]' % f.where)
                    f.base = 'char'
                    continue
            else:
                vector = re.match(r'^vector(8|16)<(.+)>$', text)
                if text in ('string8', 'string16'):
                    f.base, f.length_type = 'string', 'u8' if text == 'string8' else 'u16'
                    continue
                if vector:
                    f.base, f.length_type = 'vector', 'u8' if vector.group(1) == '8' else 'u16'
                    f.scalar = vector.group(2)
                    if f.scalar not in SCALARS or f.scalar == 'bool':
                        raise DefError('%s: a vector holds numbers' % f.where)
                    continue
            if text in SCALARS:
                f.base, f.scalar = 'scalar', text
                continue
            decl = self.lookup_type(text, struct.ns, deffile, f.where)
            if isinstance(decl, Enum):
                f.base, f.decl = 'enum', decl
                if 'json' in struct.options and not decl.lookup:
                    raise DefError('%s: a json record needs the lookup option on enum %s' % (f.where, decl.name))
            elif packed and decl.kind == 'struct':
                f.base, f.decl = 'struct', decl
            else:
                raise DefError('%s: %s cannot be a field here' % (f.where, text))

    def declared_before(self, decl, user, deffile, where):
        if decl in deffile.decls and deffile.decls.index(decl) >= deffile.decls.index(user):
            raise DefError('%s: declare %s before %s' % (where, decl.name, user.name))

    def resolve_message_field(self, f, message, deffile, element=False):
        """Field types of a message: numbers, enums, u8[N], string8/16,
        bytes8/16, another message, and list8/16<T> of any of these but a
        list or a fixed array."""
        text = f.type_text
        array = re.match(r'^u8\[(\d+)\]$', text)
        listed = re.match(r'^list(8|16)<(.+)>$', text)
        prefixed = re.match(r'^(string|bytes)(8|16)$', text)
        if array and not element:
            f.base, f.count = 'array', int(array.group(1))
            if f.count < 1:
                raise DefError('%s: an array holds at least one element' % f.where)
        elif prefixed:
            f.base, f.length_type = prefixed.group(1), 'u8' if prefixed.group(2) == '8' else 'u16'
        elif listed and not element:
            f.base, f.length_type = 'list', 'u8' if listed.group(1) == '8' else 'u16'
            f.element = Field(listed.group(2), f.name, f.where)
            self.resolve_message_field(f.element, message, deffile, element=True)
            if f.element.base == 'message' and not f.element.decl.fields:
                raise DefError('%s: a list element needs fields' % f.where)
        elif text in SCALARS:
            f.base, f.scalar = 'scalar', text
        else:
            decl = self.lookup_type(text, message.ns, deffile, f.where)
            if isinstance(decl, Enum):
                f.base, f.decl = 'enum', decl
            elif decl.kind == 'message':
                self.declared_before(decl, message, deffile, f.where)
                f.base, f.decl = 'message', decl
            else:
                raise DefError('%s: %s cannot be a field of a message' % (f.where, text))

    def check_union(self, union, deffile):
        tags = set()
        for m in union.members:
            if not 1 <= m.tag <= 254 or m.tag in tags:
                raise DefError('%s: tag %d of %s repeats or lies outside 1..254 (0 is Error)'
                               % (m.where, m.tag, union.name))
            tags.add(m.tag)
            found = [d for d in deffile.visible()
                     if d.name == m.type_name and (isinstance(d, UnionFamily) or
                                                   (isinstance(d, Struct) and d.kind == 'message'))]
            if len(found) != 1:
                raise DefError('%s: %s is no single message or union' % (m.where, m.type_name))
            m.decl = found[0]
            self.declared_before(m.decl, union, deffile, m.where)
        names = [m.name for m in union.members]
        if len(set(names)) != len(names) or 'Error' in names or 'INVALID' in names:
            raise DefError('%s: a member of %s repeats or is named Error or INVALID' % (union.where, union.name))

    def check_packed(self, family, deffile):
        tags = set()
        for m in family.members:
            where = m.struct.where
            if not family.low <= m.tag <= min(family.high, 254):
                raise DefError('%s: tag %d lies outside %d..%d' % (where, m.tag, family.low, family.high))
            if m.tag in tags:
                raise DefError('%s: tag %d used twice' % (where, m.tag))
            tags.add(m.tag)
            if not m.struct.fields:
                # An opaque payload of the declared size.
                if m.variable:
                    if m.declared < 2:
                        raise DefError('%s: n+K needs K of 2 or more' % where)
                    if m.declared > 2:
                        m.struct.fields.append(Field('u8[%d]' % (m.declared - 2), 'data', where))
                    m.struct.fields.append(Field('bytes8', 'tail', where))
                elif m.declared > 1:
                    m.struct.fields.append(Field('u8[%d]' % (m.declared - 1), 'data', where))
            self.resolve_fields(m.struct, deffile, packed=True)
            fixed = 1 + packed_fixed_size(m.struct)
            has_tail = bool(m.struct.fields) and m.struct.fields[-1].base in ('string8', 'bytes8')
            if has_tail != m.variable or fixed != m.declared:
                raise DefError('%s: the fields of %s make %s%d bytes, not %s%d' % (
                    where, m.struct.name, 'n+' if has_tail else '', fixed,
                    'n+' if m.variable else '', m.declared))
            if fixed + (255 if m.variable else 0) > family.buffer_size:
                raise DefError('%s: %s can outgrow the %d-byte buffer' % (where, m.struct.name, family.buffer_size))

    def check_fieldwise(self, family, deffile):
        tags, names = set(), set()
        for m in family.members:
            where = m.struct.where
            if not 0 <= m.tag <= 254 or m.tag in tags or m.name in names:
                raise DefError('%s: tag %d or member %s repeats or is out of range' % (where, m.tag, m.name))
            tags.add(m.tag)
            names.add(m.name)
            if not m.struct.fields:
                shared = [d for d in deffile.visible()
                          if isinstance(d, Struct) and d.kind == 'record' and d.name == m.struct.name]
                if shared:
                    m.struct = shared[0]
                    if 'json' in family.options and 'json' not in m.struct.options:
                        raise DefError('%s: record %s needs the json option of its family' % (where, m.struct.name))
                    continue
            self.resolve_fields(m.struct, deffile, packed=False)


def field_size(f):
    if f.base == 'scalar':
        one = SCALARS[f.scalar][1]
    elif f.base == 'enum':
        one = f.decl.size
    elif f.base == 'struct':
        one = packed_fixed_size(f.decl)
    elif f.base == 'char':
        one = 1
    elif f.base in ('string8', 'bytes8'):
        return 1
    else:
        raise AssertionError(f.base)
    return one * (f.count or 1)


def packed_fixed_size(struct):
    """Bytes of a packed record, a trailing length byte counted, its text not."""
    return sum(field_size(f) for f in struct.fields)


# ---------------------------------------------------------------- C++ output

def open_ns(ns):
    return 'namespace %s {' % ns


def close_ns(ns):
    return '}  // namespace %s' % ns


def cpp_scalar(key):
    return SCALARS[key][0]


def packed_cpp_type(f):
    if f.base == 'scalar':
        return '::Drel::Voro::WireBool' if f.scalar == 'bool' else cpp_scalar(f.scalar)
    if f.base in ('enum', 'struct'):
        return f.decl.qualified
    raise AssertionError(f.base)


class Writer:
    def __init__(self):
        self.lines = []

    def __call__(self, text=''):
        self.lines.extend(text.split('\n') if text else [''])

    def text(self):
        return '\n'.join(self.lines) + '\n'


def emit_enum_header(w, e):
    w('enum class %s : %s {' % (e.name, e.cpp_type))
    for m in e.values():
        suffix = 'u' if e.underlying in ('u32', 'u64') else ''
        w('  %s = %d%s,' % (m.name, m.value, suffix))
    w('};')
    w('const char* EnumToString(%s value);' % e.name)
    if e.lookup:
        w('bool EnumFromString(const std::string& text, %s& out);' % e.name)
        w('template <>')
        w('%s EnumFromString<%s>(const std::string& text);' % (e.name, e.name))
        w('// As EnumFromString, but a Count-like member is not a value.')
        w('bool %sFromString(const std::string& text, %s& out);' % (e.name, e.name))
        w('%s %sFromString(const std::string& text);' % (e.name, e.name))
    emit_hash_declaration(w, e)
    w()


def emit_enum_source(w, e):
    emit_hash_definition(w, e)
    values = e.values()
    consecutive = all(m.value == i for i, m in enumerate(values))
    w('const char* EnumToString(%s value) {' % e.name)
    if consecutive and values:
        w('  static const char* const kNames[] = {')
        for m in values:
            w('      "%s",' % m.name)
        w('  };')
        w('  const auto index = static_cast<%s>(value);' % e.cpp_type)
        w('  return index < sizeof(kNames) / sizeof(kNames[0]) ? kNames[index] : nullptr;')
    else:
        w('  switch (value) {')
        for m in values:
            w('    case %s::%s: return "%s";' % (e.name, m.name, m.name))
        w('  }')
        w('  return nullptr;')
    w('}')
    w()
    if not e.lookup:
        return
    w('namespace {')
    w('const std::unordered_map<std::string, %s>& %sNameTable() {' % (e.name, e.name))
    w('  static const std::unordered_map<std::string, %s> kTable = {' % e.name)
    for m in e.members:
        w('      {"%s", static_cast<%s>(%d)},' % (m.name, e.name, m.value))
    w('  };')
    w('  return kTable;')
    w('}')
    w('}  // namespace')
    w()
    w('bool EnumFromString(const std::string& text, %s& out) {' % e.name)
    w('  const auto& table = %sNameTable();' % e.name)
    w('  const auto found = table.find(text);')
    w('  if (found == table.end()) return false;')
    w('  out = found->second;')
    w('  return true;')
    w('}')
    w()
    w('template <>')
    w('%s EnumFromString<%s>(const std::string& text) {' % (e.name, e.name))
    w('  %s value = static_cast<%s>(0);' % (e.name, e.name))
    w('  EnumFromString(text, value);')
    w('  return value;')
    w('}')
    w()
    sentinels = [m.name for m in e.members if m.sentinel]
    w('bool %sFromString(const std::string& text, %s& out) {' % (e.name, e.name))
    for name in sentinels:
        w('  if (text == "%s") return false;' % name)
    w('  return EnumFromString(text, out);')
    w('}')
    w()
    w('%s %sFromString(const std::string& text) {' % (e.name, e.name))
    w('  %s value = static_cast<%s>(0);' % (e.name, e.name))
    w('  %sFromString(text, value);' % e.name)
    w('  return value;')
    w('}')
    w()


def emit_packed_struct(w, struct, tag_enum=None, tag=None, variable=False):
    w('struct __attribute__((packed)) %s {' % struct.name)
    if tag_enum:
        w('  static constexpr %s kTag = static_cast<%s>(%d);' % (tag_enum, tag_enum, tag))
    accessors = []
    for f in struct.fields:
        cap = upper_first(f.name)
        if f.base == 'char':
            w('  char %s[%d];' % (f.name, f.count))
            accessors.append('  // The text up to the first NUL byte, never past the array.')
            accessors.append('  std::string_view Get%s() const { return ::Drel::Voro::FixedText(this->%s, %d); }'
                             % (cap, f.name, f.count))
            accessors.append('  // Stores at most %d bytes, the rest NUL.' % f.count)
            accessors.append('  void Assign%s(std::string_view source) { ::Drel::Voro::SetFixedText(this->%s, %d, source); }'
                             % (cap, f.name, f.count))
        elif f.base == 'string8':
            w('  uint8_t %s_length;' % f.name)
            w('  char %s[255];' % f.name)
            accessors.append('  std::string_view Get%s() const { return {this->%s, this->%s_length}; }' % (cap, f.name, f.name))
            accessors.append('  // False, and nothing changed, for a text of more than 255 bytes.')
            accessors.append('  bool Assign%s(std::string_view source) {' % cap)
            accessors.append('    return ::Drel::Voro::SetPrefixedBytes(this->%s_length, this->%s, source.data(), source.size());'
                             % (f.name, f.name))
            accessors.append('  }')
        elif f.base == 'bytes8':
            w('  uint8_t %s_length;' % f.name)
            w('  uint8_t %s[255];' % f.name)
            accessors.append('  // False, and nothing changed, for more than 255 bytes.')
            accessors.append('  bool Assign%s(const uint8_t* source, size_t count) {' % cap)
            accessors.append('    return ::Drel::Voro::SetPrefixedBytes(this->%s_length, this->%s, source, count);'
                             % (f.name, f.name))
            accessors.append('  }')
        else:
            w('  %s %s%s;' % (packed_cpp_type(f), f.name, '[%d]' % f.count if f.count else ''))
    if tag_enum:
        fixed = 1 + packed_fixed_size(struct)
        if variable:
            tail = struct.fields[-1].name
            accessors.append('  // Datagram bytes, the tag byte included.')
            accessors.append('  uint32_t Size() const { return %du + %s_length; }' % (fixed, tail))
        else:
            accessors.append('  // Datagram bytes, the tag byte included.')
            accessors.append('  static constexpr uint32_t Size() { return %du; }' % fixed)
    if accessors:
        w()
        for line in accessors:
            w(line)
    w('};')
    size = max(1, packed_fixed_size(struct) + (255 if variable else 0))  # an empty struct is 1 byte
    w('static_assert(sizeof(%s) == %d, "packed layout of %s");' % (struct.name, size, struct.name))
    w()


def emit_tag_enum(w, tag_enum, names_and_tags):
    w('enum class %s : uint8_t {' % tag_enum)
    for name, tag in names_and_tags:
        w('  %s = %d,' % (name, tag))
    w('  INVALID = 255,')
    w('};')
    w('// The member name of a tag, "INVALID" for a tag that is no member.')
    w('const char* %sToString(%s tag);' % (tag_enum, tag_enum))
    w()


def emit_packed_family_header(w, fam):
    tag_enum = fam.name + 'Tag'
    emit_tag_enum(w, tag_enum, [(m.member_name, m.tag) for m in fam.members])
    for m in fam.members:
        emit_packed_struct(w, m.struct, tag_enum, m.tag, m.variable)
    n = fam.name
    w('// One message of the family in its wire form: the tag byte, then the')
    w('// member\'s packed payload, so that the first Size() bytes are the datagram.')
    w('// Members are read and written in place; nothing here allocates.')
    w('class %s {' % n)
    w(' public:')
    w('  static constexpr size_t kBufferSize = %d;' % fam.buffer_size)
    w('  static constexpr uint8_t kInvalidTag = 0xFF;')
    w()
    w('  %s() = default;' % n)
    for m in fam.members:
        w('  explicit %s(const %s& member) { Set_%s(member); }' % (n, m.struct.name, m.member_name))
    w()
    w('  uint8_t GetTag() const { return tag; }')
    w('  // Datagram bytes of the current member, the tag byte included; 1 for a')
    w('  // tag that is no member. A variable member counts its own length byte.')
    w('  uint32_t Size() const;')
    w('  // True exactly when the tag is a member of the family.')
    w('  bool IsValid() const { return IsMemberTag(tag); }')
    w('  static bool IsMemberTag(uint8_t tag);')
    w('  // The Size() bytes to send.')
    w('  const uint8_t* GetBuffer() const { return reinterpret_cast<const uint8_t*>(this); }')
    w('  // Copies a received datagram in (at most kBufferSize bytes; the tag is')
    w('  // 0xFF first) and says whether its length and tag make a message.')
    w('  ::Drel::Voro::DatagramStatus SetFromDatagram(const uint8_t* data, size_t length);')
    w()
    for m in fam.members:
        t, mn = m.struct.name, m.member_name
        w('  const %s& Get_%s() const { return %s; }' % (t, mn, mn))
        w('  %s& Get_%s() { return %s; }' % (t, mn, mn))
        w('  // Makes the message a %s with every payload byte 0.' % t)
        w('  %s& Set_%s() {' % (t, mn))
        w('    tag = %d;' % m.tag)
        w('    std::memset(&%s, 0, sizeof(%s));' % (mn, t))
        w('    return %s;' % mn)
        w('  }')
        w('  void Set_%s(const %s& member) {' % (mn, t))
        w('    tag = %d;' % m.tag)
        w('    std::memcpy(&%s, &member, sizeof(%s));' % (mn, t))
        w('  }')
    w()
    w('  uint8_t tag = kInvalidTag;')
    w('  union {')
    w('    uint8_t payload[kBufferSize - 1];')
    for m in fam.members:
        w('    %s %s;' % (m.struct.name, m.member_name))
    w('  };')
    w('};')
    w('static_assert(sizeof(%s) == %d, "the tag byte and the payload, nothing else");' % (n, fam.buffer_size))
    w()


def emit_packed_family_source(w, fam):
    tag_enum = fam.name + 'Tag'
    by_tag = {m.tag: m for m in fam.members}
    zero_fill_end = 1
    w('namespace {')
    w('// Per tag: the datagram size with an empty text, the index of the length')
    w('// byte from the tag (0: no variable part) and the member name.')
    w('struct TagInfo {')
    w('  uint16_t size;')
    w('  uint16_t lengthIndex;')
    w('  const char* name;')
    w('};')
    w('constexpr TagInfo kTagInfo[256] = {')
    for tag in range(256):
        m = by_tag.get(tag)
        if m is None:
            w('    {1, 0, nullptr},')
            continue
        length_index = m.declared - 1 if m.variable else 0
        zero_fill_end = max(zero_fill_end, length_index + 1)
        w('    {%d, %d, "%s"},' % (m.declared, length_index, m.member_name))
    w('};')
    w('// A datagram too short to hold its length byte reads it as 0 rather than')
    w('// as a leftover of an earlier message.')
    w('constexpr size_t kZeroFillEnd = %d;' % zero_fill_end)
    w('}  // namespace')
    w()
    w('const char* %sToString(%s tag) {' % (tag_enum, tag_enum))
    w('  const char* name = kTagInfo[static_cast<uint8_t>(tag)].name;')
    w('  return name ? name : "INVALID";')
    w('}')
    w()
    w('uint32_t %s::Size() const {' % fam.name)
    w('  const TagInfo& info = kTagInfo[tag];')
    w('  if (info.lengthIndex == 0) return info.size;')
    w('  return info.size + GetBuffer()[info.lengthIndex];')
    w('}')
    w()
    w('bool %s::IsMemberTag(uint8_t tag) { return kTagInfo[tag].name != nullptr; }' % fam.name)
    w()
    w('::Drel::Voro::DatagramStatus %s::SetFromDatagram(const uint8_t* data, size_t length) {' % fam.name)
    w('  uint8_t* bytes = reinterpret_cast<uint8_t*>(this);')
    w('  tag = kInvalidTag;')
    w('  const size_t copied = length < kBufferSize ? length : kBufferSize;')
    w('  if (copied > 0) std::memcpy(bytes, data, copied);')
    w('  if (copied < kZeroFillEnd) std::memset(bytes + copied, 0, kZeroFillEnd - copied);')
    w('  if (length != Size()) return ::Drel::Voro::DatagramStatus::InvalidSize;')
    w('  if (!IsValid()) return ::Drel::Voro::DatagramStatus::Invalid;')
    w('  return ::Drel::Voro::DatagramStatus::Ok;')
    w('}')
    w()


def fieldwise_cpp_type(f):
    if f.base == 'string':
        return 'std::string'
    if f.base == 'vector':
        return 'std::vector<%s>' % cpp_scalar(f.scalar)
    if f.base == 'enum':
        return f.decl.qualified
    return cpp_scalar(f.scalar)


def length_cpp(f):
    return cpp_scalar(f.length_type)


def emit_record_header(w, struct):
    w('struct %s {' % struct.name)
    for f in struct.fields:
        init = '{}' if f.base in ('enum', 'scalar') else ''
        w('  %s %s%s;' % (fieldwise_cpp_type(f), f.name, init))
    if struct.fields:
        w()
    w('  // Packed bytes of the fields.')
    w('  size_t Size() const;')
    w('  // False when the buffer is full or a text or array is too long for its')
    w('  // length prefix; the message must then not be sent.')
    w('  bool Pack(VORO::SafeMessageBuffer& buffer) const;')
    w('  // Starts from an empty record and reads the fields in order, each as far')
    w('  // as the buffer goes; false when the buffer ended before the record did.')
    w('  bool Unpack(const VORO::SafeMessageBuffer& buffer);')
    w('  bool operator==(const %s& other) const;' % struct.name)
    w('  bool operator!=(const %s& other) const { return !(*this == other); }' % struct.name)
    emit_json_declarations(w, struct.options)
    w('};')
    emit_hash_declaration(w, struct)
    w()


def emit_json_declarations(w, options):
    if 'json' not in options:
        return
    w('  Json::Value GetJSON() const;')
    w('  // Takes the members that the object has and leaves the others; false for')
    w('  // a value of the wrong kind or an enum text that names no value.')
    w('  bool SetFromJSON(const Json::Value& json);')


def emit_hash_declaration(w, decl):
    if 'hash' not in decl.options:
        return
    w('// A digest of the definition of %s; not sent on the wire.' % decl.name)
    w('extern const uint8_t %sVersionHash[16];' % decl.name)
    w('extern const char* const %sVersionHashStr;' % decl.name)


def emit_hash_definition(w, decl):
    if 'hash' not in decl.options:
        return
    digest = hashlib.md5(decl.definition_text().encode('utf-8')).digest()
    w('const uint8_t %sVersionHash[16] = {%s};' % (decl.name, ', '.join('0x%02x' % b for b in digest)))
    w('const char* const %sVersionHashStr = "%s";' % (decl.name, digest.hex()))
    w()


def json_number(f, expression):
    kind = f.scalar
    if kind == 'bool':
        return 'Json::Value(%s)' % expression
    if kind.startswith('u'):
        return 'Json::Value(static_cast<Json::UInt64>(%s))' % expression
    if kind.startswith('s'):
        return 'Json::Value(static_cast<Json::Int64>(%s))' % expression
    return 'Json::Value(static_cast<double>(%s))' % expression


def json_read(f, expression):
    kind = f.scalar
    cpp = cpp_scalar(kind)
    if kind == 'bool':
        return '%s.asBool()' % expression
    if kind.startswith('u'):
        return 'static_cast<%s>(%s.asUInt64())' % (cpp, expression)
    if kind.startswith('s'):
        return 'static_cast<%s>(%s.asInt64())' % (cpp, expression)
    return 'static_cast<%s>(%s.asDouble())' % (cpp, expression)


def emit_record_json(w, struct):
    if 'json' not in struct.options:
        return
    n = struct.name
    w('Json::Value %s::GetJSON() const {' % n)
    w('  Json::Value json(Json::objectValue);')
    for f in struct.fields:
        key = 'json["%s"]' % f.name
        if f.base == 'string':
            w('  %s = %s;' % (key, f.name))
        elif f.base == 'enum':
            w('  {')
            w('    const char* name = EnumToString(%s);' % f.name)
            w('    %s = name ? Json::Value(name) : Json::Value();' % key)
            w('  }')
        elif f.base == 'vector':
            w('  %s = Json::Value(Json::arrayValue);' % key)
            w('  for (const auto value : %s) %s.append(%s);' % (f.name, key, json_number(f, 'value')))
        else:
            w('  %s = %s;' % (key, json_number(f, f.name)))
    w('  return json;')
    w('}')
    w()
    param = 'json' if struct.fields else '/*json*/'
    w('bool %s::SetFromJSON(const Json::Value& %s) {' % (n, param))
    if struct.fields:
        w('  try {')
        for f in struct.fields:
            value = 'json["%s"]' % f.name
            w('    if (json.isMember("%s")) {' % f.name)
            if f.base == 'string':
                w('      %s = %s.asString();' % (f.name, value))
            elif f.base == 'enum':
                w('      if (!EnumFromString(%s.asString(), %s)) return false;' % (value, f.name))
            elif f.base == 'vector':
                w('      %s.clear();' % f.name)
                w('      for (const Json::Value& element : %s) %s.push_back(%s);' % (value, f.name, json_read(f, 'element')))
            else:
                w('      %s = %s;' % (f.name, json_read(f, value)))
            w('    }')
        w('  } catch (const Json::LogicError&) {')
        w('    return false;')
        w('  }')
    w('  return true;')
    w('}')
    w()


def emit_record_source(w, struct):
    n = struct.name
    terms = []
    for f in struct.fields:
        if f.base == 'string':
            terms.append('%d + %s.size()' % (SCALARS[f.length_type][1], f.name))
        elif f.base == 'vector':
            terms.append('%d + %d * %s.size()' % (SCALARS[f.length_type][1], SCALARS[f.scalar][1], f.name))
        elif f.base == 'enum':
            terms.append(str(f.decl.size))
        else:
            terms.append(str(SCALARS[f.scalar][1]))
    w('size_t %s::Size() const { return %s; }' % (n, ' + '.join(terms) if terms else '0'))
    w()
    writes, reads = [], []
    for f in struct.fields:
        if f.base == 'string':
            writes.append('buffer.WritePString<%s>(%s)' % (length_cpp(f), f.name))
            reads.append('buffer.ReadPStringPartial<%s>(%s)' % (length_cpp(f), f.name))
        elif f.base == 'vector':
            writes.append('buffer.WritePVector<%s>(%s)' % (length_cpp(f), f.name))
            reads.append('buffer.ReadPVectorPartial<%s>(%s)' % (length_cpp(f), f.name))
        else:
            writes.append('buffer.Write(%s)' % f.name)
            reads.append('buffer.Read(%s)' % f.name)
    buffer_arg = 'buffer' if struct.fields else '/*buffer*/'
    w('bool %s::Pack(VORO::SafeMessageBuffer& %s) const {' % (n, buffer_arg))
    w('  return %s;' % ('\n         && '.join(writes) if writes else 'true'))
    w('}')
    w()
    w('bool %s::Unpack(const VORO::SafeMessageBuffer& %s) {' % (n, buffer_arg))
    w('  *this = %s{};' % n)
    w('  return %s;' % ('\n         && '.join(reads) if reads else 'true'))
    w('}')
    w()
    other = 'other' if struct.fields else '/*other*/'
    compares = ['%s == other.%s' % (f.name, f.name) for f in struct.fields]
    w('bool %s::operator==(const %s& %s) const {' % (n, n, other))
    w('  return %s;' % (' && '.join(compares) if compares else 'true'))
    w('}')
    w()
    emit_record_json(w, struct)
    emit_hash_definition(w, struct)


def unique_types(fam):
    counts = {}
    for m in fam.members:
        counts[m.struct.name] = counts.get(m.struct.name, 0) + 1
    return {name for name, count in counts.items() if count == 1}


def emit_variant_accessors(w, n, tag_enum, holder, members):
    """Getters, setters and factories of the members (type, name) of a union
    held as a tag and a std::variant whose first alternative is "none"."""
    for i, (t, mn) in enumerate(members, 1):
        w('  // The member; an empty one when the %s holds another.' % holder)
        w('  const %s& Get_%s() const;' % (t, mn))
        w('  void Set_%s(const %s& member) {' % (mn, t))
        w('    _tag = %s::%s;' % (tag_enum, mn))
        w('    _member.emplace<%d>(member);' % i)
        w('  }')
        w('  void Set_%s(%s&& member) {' % (mn, t))
        w('    _tag = %s::%s;' % (tag_enum, mn))
        w('    _member.emplace<%d>(std::move(member));' % i)
        w('  }')
        w('  static %s Create%s(const %s& member) {' % (n, mn, t))
        w('    %s message;' % n)
        w('    message.Set_%s(member);' % mn)
        w('    return message;')
        w('  }')
        w('  static %s Create%s(%s&& member) {' % (n, mn, t))
        w('    %s message;' % n)
        w('    message.Set_%s(std::move(member));' % mn)
        w('    return message;')
        w('  }')


def emit_clear_and_size(w, n, tag_enum):
    w('void %s::ClearCurrent() {' % n)
    w('  _tag = %s::INVALID;' % tag_enum)
    w('  _member.emplace<0>();')
    w('}')
    w()
    w('size_t %s::Size() const {' % n)
    w('  return 1 + std::visit([](const auto& member) -> size_t {')
    w('    if constexpr (std::is_same_v<std::decay_t<decltype(member)>, std::monostate>) {')
    w('      return 0;')
    w('    } else {')
    w('      return member.Size();')
    w('    }')
    w('  }, _member);')
    w('}')
    w()


def emit_variant_tail(w, n, members):
    w('size_t %s::Unpack(const uint8_t* data, size_t length) {' % n)
    w('  // The buffer is only read from.')
    w('  const VORO::SafeMessageBuffer buffer(const_cast<uint8_t*>(data), data ? length : 0, false);')
    w('  return Unpack(buffer);')
    w('}')
    w()
    w('bool %s::operator==(const %s& other) const {' % (n, n))
    w('  return _tag == other._tag && _member == other._member;')
    w('}')
    w()
    for i, (t, mn) in enumerate(members, 1):
        w('const %s& %s::Get_%s() const {' % (t, n, mn))
        w('  if (const %s* member = std::get_if<%d>(&_member)) return *member;' % (t, i))
        w('  static const %s kEmpty{};' % t)
        w('  return kEmpty;')
        w('}')
        w()


def emit_tag_names(w, tag_enum, names):
    w('const char* %sToString(%s tag) {' % (tag_enum, tag_enum))
    w('  switch (tag) {')
    for name in names:
        w('    case %s::%s: return "%s";' % (tag_enum, name, name))
    w('    default: return "INVALID";')
    w('  }')
    w('}')
    w()


def emit_read_member_switch(w, tags, method):
    """Reads the member of tagByte into a new value (none for other tags)."""
    w('  switch (tagByte) {')
    for i, tag in enumerate(tags, 1):
        w('    case %d:' % tag)
        w('      whole = _member.emplace<%d>().%s(buffer);' % (i, method))
        w('      break;')
    w('    default:')
    w('      _member.emplace<0>();')
    w('      break;')
    w('  }')


def emit_fieldwise_header(w, fam, emitted):
    for m in fam.members:
        if m.struct.name not in emitted:
            emitted.add(m.struct.name)
            emit_record_header(w, m.struct)
    n, tag_enum = fam.name, fam.name + 'Tag'
    emit_tag_enum(w, tag_enum, [(m.name, m.tag) for m in fam.members])
    variant = ', '.join(['std::monostate'] + [m.struct.name for m in fam.members])
    single = unique_types(fam)
    w('// One message: a tag and at most one member, written and read field by field.')
    w('class %s {' % n)
    w(' public:')
    w('  %s() = default;' % n)
    w('  // Unpacks at once (see Unpack).')
    w('  %s(const uint8_t* data, size_t length) { Unpack(data, length); }' % n)
    w('  explicit %s(const VORO::SafeMessageBuffer& buffer) { Unpack(buffer); }' % n)
    for m in fam.members:
        if m.struct.name in single:
            w('  explicit %s(const %s& member) { Set_%s(member); }' % (n, m.struct.name, m.name))
            w('  explicit %s(%s&& member) { Set_%s(std::move(member)); }' % (n, m.struct.name, m.name))
    w('  %s(const %s&) = default;' % (n, n))
    w('  %s& operator=(const %s&) = default;' % (n, n))
    w('  // A move leaves the source empty (INVALID).')
    w('  %s(%s&& other) noexcept;' % (n, n))
    w('  %s& operator=(%s&& other) noexcept;' % (n, n))
    w()
    w('  %s GetTag() const { return _tag; }' % tag_enum)
    w('  // Packed bytes, the tag byte included; 1 for a tag without a member.')
    w('  size_t Size() const;')
    w('  // Bytes written; 0 when the message did not fit or a text or array was too')
    w('  // long for its length prefix (send nothing then).')
    w('  size_t Pack(VORO::SafeMessageBuffer& buffer) const;')
    w('  size_t Pack(uint8_t* data, size_t capacity) const;')
    w('  // Reads the tag (INVALID when there is none) and the member\'s fields.')
    w('  // Bytes read; 0 when the bytes ended before the message did, in which case')
    w('  // the fields hold what could be read and the message should be refused.')
    w('  size_t Unpack(const VORO::SafeMessageBuffer& buffer);')
    w('  size_t Unpack(const uint8_t* data, size_t length);')
    w('  // Drops the member; the tag becomes INVALID.')
    w('  void ClearCurrent();')
    w('  bool operator==(const %s& other) const;' % n)
    w('  bool operator!=(const %s& other) const { return !(*this == other); }' % n)
    if 'json' in fam.options:
        w('  // The member\'s object with "type": the member name; null for a tag')
        w('  // without a member.')
        w('  Json::Value GetJSON() const;')
        w('  // Empties the message, then takes "type" ("INVALID" or a member name) and')
        w('  // fills that member from the same object.')
        w('  bool SetFromJSON(const Json::Value& json);')
    w()
    emit_variant_accessors(w, n, tag_enum, 'message', [(m.struct.name, m.name) for m in fam.members])
    w()
    w(' private:')
    w('  %s _tag = %s::INVALID;' % (tag_enum, tag_enum))
    w('  std::variant<%s> _member;' % variant)
    w('};')
    emit_hash_declaration(w, fam)
    w()


def emit_fieldwise_source(w, fam, emitted):
    for m in fam.members:
        if m.struct.name not in emitted:
            emitted.add(m.struct.name)
            emit_record_source(w, m.struct)
    n, tag_enum = fam.name, fam.name + 'Tag'
    emit_tag_names(w, tag_enum, [m.name for m in fam.members])
    w('%s::%s(%s&& other) noexcept : _tag(other._tag), _member(std::move(other._member)) {' % (n, n, n))
    w('  other.ClearCurrent();')
    w('}')
    w()
    w('%s& %s::operator=(%s&& other) noexcept {' % (n, n, n))
    w('  if (this != &other) {')
    w('    _tag = other._tag;')
    w('    _member = std::move(other._member);')
    w('    other.ClearCurrent();')
    w('  }')
    w('  return *this;')
    w('}')
    w()
    emit_clear_and_size(w, n, tag_enum)
    w('size_t %s::Pack(VORO::SafeMessageBuffer& buffer) const {' % n)
    w('  const size_t start = buffer.GetBytesWritten();')
    w('  if (!buffer.Write(static_cast<uint8_t>(_tag))) return 0;')
    w('  const bool packed = std::visit([&buffer](const auto& member) -> bool {')
    w('    if constexpr (std::is_same_v<std::decay_t<decltype(member)>, std::monostate>) {')
    w('      return true;')
    w('    } else {')
    w('      return member.Pack(buffer);')
    w('    }')
    w('  }, _member);')
    w('  return packed ? buffer.GetBytesWritten() - start : 0;')
    w('}')
    w()
    w('size_t %s::Pack(uint8_t* data, size_t capacity) const {' % n)
    w('  VORO::SafeMessageBuffer buffer(data, capacity, false);')
    w('  return Pack(buffer);')
    w('}')
    w()
    w('size_t %s::Unpack(const VORO::SafeMessageBuffer& buffer) {' % n)
    w('  const size_t start = buffer.GetBytesRead();')
    w('  uint8_t tagByte = 0xFF;')
    w('  if (!buffer.Read(tagByte)) {')
    w('    ClearCurrent();')
    w('    return 0;')
    w('  }')
    w('  bool whole = true;')
    emit_read_member_switch(w, [m.tag for m in fam.members], 'Unpack')
    w('  _tag = static_cast<%s>(tagByte);' % tag_enum)
    w('  return whole ? buffer.GetBytesRead() - start : 0;')
    w('}')
    w()
    emit_variant_tail(w, n, [(m.struct.name, m.name) for m in fam.members])
    if 'json' in fam.options:
        w('Json::Value %s::GetJSON() const {' % n)
        w('  switch (_tag) {')
        for m in fam.members:
            w('    case %s::%s: {' % (tag_enum, m.name))
            w('      Json::Value json = Get_%s().GetJSON();' % m.name)
            w('      json["type"] = "%s";' % m.name)
            w('      return json;')
            w('    }')
        w('    default:')
        w('      return Json::Value();')
        w('  }')
        w('}')
        w()
        w('bool %s::SetFromJSON(const Json::Value& json) {' % n)
        w('  ClearCurrent();')
        w('  try {')
        w('    if (!json.isMember("type")) return false;')
        w('    const std::string type = json["type"].asString();')
        w('    if (type == "INVALID") return true;')
        for m in fam.members:
            w('    if (type == "%s") {' % m.name)
            w('      %s member;' % m.struct.name)
            w('      const bool filled = member.SetFromJSON(json);')
            w('      Set_%s(std::move(member));' % m.name)
            w('      return filled;')
            w('    }')
        w('  } catch (const Json::LogicError&) {')
        w('    return false;')
        w('  }')
        w('  return false;')
        w('}')
        w()
    emit_hash_definition(w, fam)


# ---------------------------------------------------------------- messages and unions
#
# A message is read and written field by field: Size, Pack and Unpack give
# byte counts; Pack refuses (writes nothing, returns 0) a text or list longer
# than its prefix can count, and otherwise stops quietly where the buffer is
# full; Unpack reads each field as far as the bytes reach. The helpers
# FitsPrefixes, WriteFields and ReadFields serve the enclosing unions.

def message_cpp_type(f):
    if f.base == 'scalar':
        return cpp_scalar(f.scalar)
    if f.base in ('enum', 'message'):
        return f.decl.qualified
    if f.base == 'array':
        return 'std::array<uint8_t, %d>' % f.count
    if f.base == 'string':
        return 'std::string'
    if f.base == 'bytes':
        return 'std::vector<uint8_t>'
    if f.base == 'list':
        return 'std::vector<%s>' % message_cpp_type(f.element)
    raise AssertionError(f.base)


def prefix_limit(f):
    return '0xFF' if f.length_type == 'u8' else '0xFFFF'


def plain_numbers(element):
    """Elements that a list reads and writes as one block of numbers."""
    return element.base == 'scalar' and element.scalar != 'bool'


def fixed_size(f):
    """Bytes of a field of fixed size, or None."""
    if f.base == 'scalar':
        return SCALARS[f.scalar][1]
    if f.base == 'enum':
        return f.decl.size
    if f.base == 'array':
        return f.count
    return None


def size_lines(f, expr):
    """Statements adding the packed bytes of the field to `size`."""
    fixed = fixed_size(f)
    if fixed is not None:
        return ['size += %d;' % fixed]
    prefix = SCALARS[f.length_type][1] if f.length_type else 0
    if f.base in ('string', 'bytes'):
        return ['size += %d + %s.size();' % (prefix, expr)]
    if f.base == 'message':
        return ['size += %s.Size();' % expr]
    element = fixed_size(f.element)
    if element is not None:
        return ['size += %d + %d * %s.size();' % (prefix, element, expr)]
    return ['size += %d;' % prefix,
            'for (const auto& element : %s) {' % expr] + \
        ['  ' + line for line in size_lines(f.element, 'element')] + ['}']


def fits_lines(f, expr):
    """Statements returning false when the field outgrows a length prefix."""
    if f.base in ('string', 'bytes'):
        return ['if (%s.size() > %s) return false;' % (expr, prefix_limit(f))]
    if f.base == 'message':
        return ['if (!%s.FitsPrefixes()) return false;' % expr]
    if f.base == 'list':
        lines = ['if (%s.size() > %s) return false;' % (expr, prefix_limit(f))]
        inner = fits_lines(f.element, 'element')
        if inner:
            lines += ['for (const auto& element : %s) {' % expr] + ['  ' + l for l in inner] + ['}']
        return lines
    return []


def write_lines(f, expr):
    """Statements returning false at the first field that does not fit."""
    if f.base in ('scalar', 'enum'):
        return ['if (!buffer.Write(%s)) return false;' % expr]
    if f.base == 'array':
        return ['if (!buffer.WriteBytes(%s.data(), %s.size())) return false;' % (expr, expr)]
    if f.base == 'string':
        return ['if (!buffer.WritePString<%s>(%s)) return false;' % (length_cpp(f), expr)]
    if f.base == 'bytes' or (f.base == 'list' and plain_numbers(f.element)):
        return ['if (!buffer.WritePVector<%s>(%s)) return false;' % (length_cpp(f), expr)]
    if f.base == 'message':
        return ['if (!%s.WriteFields(buffer)) return false;' % expr]
    return ['if (!buffer.Write(static_cast<%s>(%s.size()))) return false;' % (length_cpp(f), expr),
            'for (const auto& element : %s) {' % expr] + \
        ['  ' + line for line in write_lines(f.element, 'element')] + ['}']


def read_lines(f, expr):
    """Statements reading the field into a fresh value as far as the bytes
    reach; false when they ran out."""
    if f.base in ('scalar', 'enum'):
        return ['if (!buffer.Read(%s)) return false;' % expr]
    if f.base == 'array':
        return ['{',
                '  const size_t available = std::min(buffer.RemainingToRead(), %s.size());' % expr,
                '  buffer.ReadBytes(%s.data(), available);' % expr,
                '  if (available < %s.size()) return false;' % expr,
                '}']
    if f.base == 'string':
        return ['if (!buffer.ReadPStringPartial<%s>(%s)) return false;' % (length_cpp(f), expr)]
    if f.base == 'bytes' or (f.base == 'list' and plain_numbers(f.element)):
        return ['if (!buffer.ReadPVectorPartial<%s>(%s)) return false;' % (length_cpp(f), expr)]
    if f.base == 'message':
        return ['if (!%s.ReadFields(buffer)) return false;' % expr]
    # Element by element: a count that lies ends at the first element that
    # the bytes cannot hold, so it never allocates more than they carry.
    return ['{',
            '  %s count = 0;' % length_cpp(f),
            '  if (!buffer.Read(count)) return false;',
            '  for (size_t i = 0; i < count; ++i) {',
            '    %s element{};' % message_cpp_type(f.element)] + \
        ['    ' + line for line in read_lines(f.element, 'element')] + \
        ['    %s.push_back(std::move(element));' % expr,
         '  }',
         '}']


def emit_message_header(w, m):
    n = m.name
    w('struct %s {' % n)
    for f in m.fields:
        w('  %s %s{};' % (message_cpp_type(f), f.name))
    if m.fields:
        w()
    w('  %s() = default;' % n)
    if m.fields:
        params = ', '.join('%s %s' % (message_cpp_type(f), f.name) for f in m.fields)
        w('  %s%s(%s);' % ('explicit ' if len(m.fields) == 1 else '', n, params))
    w('  // Unpacks at once (see Unpack).')
    w('  explicit %s(const VORO::SafeMessageBuffer& buffer) { Unpack(buffer); }' % n)
    w()
    w('  // Packed bytes of the fields.')
    w('  size_t Size() const;')
    w('  // Bytes written; 0, with nothing written, when a text or list is longer')
    w('  // than its length prefix can count. Stops where the buffer is full.')
    w('  size_t Pack(VORO::SafeMessageBuffer& buffer) const;')
    w('  // Starts from an empty message and reads the fields in order, each as far')
    w('  // as the bytes reach; bytes read (fewer than Size when they ran out).')
    w('  size_t Unpack(const VORO::SafeMessageBuffer& buffer);')
    w('  bool operator==(const %s& other) const;' % n)
    w('  bool operator!=(const %s& other) const { return !(*this == other); }' % n)
    w()
    w('  // The steps of Pack and Unpack, for the messages and unions around this one.')
    w('  bool FitsPrefixes() const;')
    w('  bool WriteFields(VORO::SafeMessageBuffer& buffer) const;')
    w('  bool ReadFields(const VORO::SafeMessageBuffer& buffer);')
    w('};')
    w()


def emit_body(w, lines, closing):
    for line in lines:
        w('  ' + line)
    w('  ' + closing)
    w('}')
    w()


def emit_message_source(w, m):
    n = m.name
    if m.fields:
        params = ', '.join('%s %s' % (message_cpp_type(f), f.name) for f in m.fields)
        inits = ', '.join('%s(std::move(%s))' % (f.name, f.name) for f in m.fields)
        w('%s::%s(%s)' % (n, n, params))
        w('    : %s {}' % inits)
        w()
    w('size_t %s::Size() const {' % n)
    lines = ['size_t size = 0;']
    for f in m.fields:
        lines += size_lines(f, f.name)
    emit_body(w, lines, 'return size;')
    w('bool %s::FitsPrefixes() const {' % n)
    lines = []
    for f in m.fields:
        lines += fits_lines(f, f.name)
    emit_body(w, lines, 'return true;')
    used = 'buffer' if m.fields else '/*buffer*/'
    w('bool %s::WriteFields(VORO::SafeMessageBuffer& %s) const {' % (n, used))
    lines = []
    for f in m.fields:
        lines += write_lines(f, f.name)
    emit_body(w, lines, 'return true;')
    w('bool %s::ReadFields(const VORO::SafeMessageBuffer& %s) {' % (n, used))
    lines = []
    for f in m.fields:
        lines += read_lines(f, f.name)
    emit_body(w, lines, 'return true;')
    emit_pack_unpack(w, n, '*this = %s{};' % n)
    other = 'other' if m.fields else '/*other*/'
    compares = ['%s == other.%s' % (f.name, f.name) for f in m.fields]
    w('bool %s::operator==(const %s& %s) const {' % (n, n, other))
    w('  return %s;' % (' && '.join(compares) if compares else 'true'))
    w('}')
    w()


def emit_pack_unpack(w, n, reset):
    w('size_t %s::Pack(VORO::SafeMessageBuffer& buffer) const {' % n)
    w('  if (!FitsPrefixes()) return 0;')
    w('  const size_t start = buffer.GetBytesWritten();')
    w('  WriteFields(buffer);')
    w('  return buffer.GetBytesWritten() - start;')
    w('}')
    w()
    w('size_t %s::Unpack(const VORO::SafeMessageBuffer& buffer) {' % n)
    if reset:
        w('  %s' % reset)
    w('  const size_t start = buffer.GetBytesRead();')
    w('  ReadFields(buffer);')
    w('  return buffer.GetBytesRead() - start;')
    w('}')
    w()


def emit_union_header(w, u):
    n, tag_enum = u.name, u.name + 'Tag'
    emit_tag_enum(w, tag_enum, [('Error', 0)] + [(m.name, m.tag) for m in u.members])
    variant = ', '.join(['std::monostate'] + [m.decl.qualified for m in u.members])
    types = [m.decl.qualified for m in u.members]
    w('// A tag and at most one member. Tag 0 (Error) and tags that are no member')
    w('// carry nothing; an unknown tag that was read is kept as it is.')
    w('class %s {' % n)
    w(' public:')
    w('  using Tag = %s;' % tag_enum)
    w('  static constexpr uint8_t kHighestTag = %d;' % u.highest)
    w()
    w('  %s() = default;' % n)
    w('  // Unpack at once (see Unpack).')
    w('  explicit %s(const VORO::SafeMessageBuffer& buffer) { Unpack(buffer); }' % n)
    w('  %s(const uint8_t* data, size_t length) { Unpack(data, length); }' % n)
    for m in u.members:
        if types.count(m.decl.qualified) == 1:
            w('  explicit %s(const %s& member) { Set_%s(member); }' % (n, m.decl.qualified, m.name))
            w('  explicit %s(%s&& member) { Set_%s(std::move(member)); }' % (n, m.decl.qualified, m.name))
    w('  // Copies and moves keep a tag up to kHighestTag and make any higher one')
    w('  // INVALID; a move leaves the source INVALID.')
    w('  %s(const %s& other);' % (n, n))
    w('  %s& operator=(const %s& other);' % (n, n))
    w('  %s(%s&& other) noexcept;' % (n, n))
    w('  %s& operator=(%s&& other) noexcept;' % (n, n))
    w()
    w('  Tag GetTag() const { return _tag; }')
    w('  // Packed bytes: the tag byte and the member\'s.')
    w('  size_t Size() const;')
    w('  // Bytes written; 0, with nothing written, when a text or list is longer')
    w('  // than its length prefix can count. Stops where the buffer is full, so')
    w('  // fewer than Size bytes means the message did not fit.')
    w('  size_t Pack(VORO::SafeMessageBuffer& buffer) const;')
    w('  size_t Pack(uint8_t* data, size_t capacity) const;')
    w('  // Reads the tag (INVALID from no bytes at all) and the member\'s fields as')
    w('  // far as the bytes reach; bytes read. Fewer than the bytes given means')
    w('  // the message was cut short or is followed by more.')
    w('  size_t Unpack(const VORO::SafeMessageBuffer& buffer);')
    w('  size_t Unpack(const uint8_t* data, size_t length);')
    w('  // Drops the member; the tag becomes INVALID.')
    w('  void ClearCurrent();')
    w('  bool operator==(const %s& other) const;' % n)
    w('  bool operator!=(const %s& other) const { return !(*this == other); }' % n)
    w()
    w('  void SetError() {')
    w('    _tag = Tag::Error;')
    w('    _member.emplace<0>();')
    w('  }')
    w('  static %s CreateError() {' % n)
    w('    %s message;' % n)
    w('    message.SetError();')
    w('    return message;')
    w('  }')
    emit_variant_accessors(w, n, tag_enum, 'union', [(m.decl.qualified, m.name) for m in u.members])
    w()
    w('  // The steps of Pack and Unpack, for the unions around this one.')
    w('  bool FitsPrefixes() const;')
    w('  bool WriteFields(VORO::SafeMessageBuffer& buffer) const;')
    w('  bool ReadFields(const VORO::SafeMessageBuffer& buffer);')
    w()
    w(' private:')
    w('  static Tag CopiedTag(Tag tag) {')
    w('    return static_cast<uint8_t>(tag) <= kHighestTag ? tag : Tag::INVALID;')
    w('  }')
    w()
    w('  Tag _tag = Tag::INVALID;')
    w('  std::variant<%s> _member;' % variant)
    w('};')
    w()


def emit_visit(w, result, body, fallback):
    w('  return std::visit([&](const auto& member) -> %s {' % result)
    w('    if constexpr (std::is_same_v<std::decay_t<decltype(member)>, std::monostate>) {')
    w('      return %s;' % fallback)
    w('    } else {')
    w('      return %s;' % body)
    w('    }')
    w('  }, _member);')


def emit_union_source(w, u):
    n, tag_enum = u.name, u.name + 'Tag'
    emit_tag_names(w, tag_enum, ['Error'] + [m.name for m in u.members])
    w('%s::%s(const %s& other) : _tag(CopiedTag(other._tag)), _member(other._member) {}' % (n, n, n))
    w()
    w('%s& %s::operator=(const %s& other) {' % (n, n, n))
    w('  if (this != &other) {')
    w('    _tag = CopiedTag(other._tag);')
    w('    _member = other._member;')
    w('  }')
    w('  return *this;')
    w('}')
    w()
    w('%s::%s(%s&& other) noexcept : _tag(CopiedTag(other._tag)), _member(std::move(other._member)) {' % (n, n, n))
    w('  other.ClearCurrent();')
    w('}')
    w()
    w('%s& %s::operator=(%s&& other) noexcept {' % (n, n, n))
    w('  if (this != &other) {')
    w('    _tag = CopiedTag(other._tag);')
    w('    _member = std::move(other._member);')
    w('    other.ClearCurrent();')
    w('  }')
    w('  return *this;')
    w('}')
    w()
    emit_clear_and_size(w, n, tag_enum)
    w('bool %s::FitsPrefixes() const {' % n)
    emit_visit(w, 'bool', 'member.FitsPrefixes()', 'true')
    w('}')
    w()
    w('bool %s::WriteFields(VORO::SafeMessageBuffer& buffer) const {' % n)
    w('  if (!buffer.Write(static_cast<uint8_t>(_tag))) return false;')
    emit_visit(w, 'bool', 'member.WriteFields(buffer)', 'true')
    w('}')
    w()
    w('bool %s::ReadFields(const VORO::SafeMessageBuffer& buffer) {' % n)
    w('  uint8_t tagByte = 0xFF;')
    w('  bool whole = buffer.Read(tagByte);')
    w('  // A member is always read into a new value, so that no field of an')
    w('  // earlier message survives in a shorter one.')
    emit_read_member_switch(w, [m.tag for m in u.members], 'ReadFields')
    w('  _tag = static_cast<Tag>(tagByte);')
    w('  return whole;')
    w('}')
    w()
    emit_pack_unpack(w, n, None)
    w('size_t %s::Pack(uint8_t* data, size_t capacity) const {' % n)
    w('  VORO::SafeMessageBuffer buffer(data, capacity, false);')
    w('  return Pack(buffer);')
    w('}')
    w()
    emit_variant_tail(w, n, [(m.decl.qualified, m.name) for m in u.members])


def source_file_names(stem, parts):
    """The names of the source files of a definition split into parts."""
    return [stem + '.cpp'] + ['%s.part%d.cpp' % (stem, k) for k in range(2, parts + 1)]


def split_evenly(chunks, parts):
    """Contiguous runs of chunks (lists of lines), one per part, of about
    the same number of lines; a part may be empty when there are few chunks."""
    total = sum(len(chunk) for chunk in chunks)
    runs = [[] for _ in range(parts)]
    done = 0
    for chunk in chunks:
        # The part whose share of the lines holds this chunk's middle.
        index = min(parts - 1, (2 * done + len(chunk)) * parts // (2 * total)) if total else 0
        runs[index].extend(chunk)
        done += len(chunk)
    return runs


def write_if_changed(path, text):
    # Unchanged output keeps its time stamp, so dependants do not rebuild.
    if os.path.exists(path):
        with open(path, encoding='utf-8') as handle:
            if handle.read() == text:
                return
    with open(path, 'w', encoding='utf-8') as handle:
        handle.write(text)


def generate(deffile, out_dir, parts=1):
    header, source = Writer(), Writer()
    rel = os.path.basename(deffile.path)
    kinds = {type(d) for d in deffile.decls}
    header('// Generated by vorogen from %s. Do not edit: change the definition.' % rel)
    header('#pragma once')
    header()
    header('#include <cstddef>')
    header('#include <cstdint>')
    header('#include <cstring>')
    header('#include <string>')
    header('#include <string_view>')
    if FieldwiseFamily in kinds:
        header('#include <utility>')
        header('#include <variant>')
        header('#include <vector>')
        header('#include "drel/util/voro/safeMessageBuffer.h"')
    wire_fields = UnionFamily in kinds or any(getattr(d, 'kind', None) == 'message' for d in deffile.decls)
    if wire_fields:
        header('#include <array>')
        header('#include <utility>')
        header('#include <variant>')
        header('#include <vector>')
        header('#include "drel/util/voro/safeMessageBuffer.h"')
    if any('json' in getattr(d, 'options', ()) for d in deffile.decls):
        header('#include <json/json.h>')
    header('#include "voro/wireTypes.h"')
    for inc in deffile.includes:
        header('#include "voro/%s.h"' % inc.stem)
    header()
    source('// Generated by vorogen from %s. Do not edit: change the definition.' % rel)
    source('#include "voro/%s.h"' % deffile.stem)
    source()
    source('#include <type_traits>')
    source('#include <unordered_map>')
    if wire_fields:
        source('#include <algorithm>')
    source()
    preamble = source
    chunks = []
    emitted = set()
    for d in deffile.decls:
        source = Writer()
        chunks.append(source.lines)
        header(open_ns(d.ns))
        source(open_ns(d.ns))
        header()
        source()
        if isinstance(d, Enum):
            header('template <typename E>')
            header('E EnumFromString(const std::string& text);')
            header()
            emit_enum_header(header, d)
            emit_enum_source(source, d)
        elif isinstance(d, Struct) and d.kind == 'message':
            emit_message_header(header, d)
            emit_message_source(source, d)
        elif isinstance(d, UnionFamily):
            emit_union_header(header, d)
            emit_union_source(source, d)
        elif isinstance(d, Struct) and d.kind == 'struct':
            emit_packed_struct(header, d)
        elif isinstance(d, Struct):
            emitted.add(d.name)
            emit_record_header(header, d)
            emit_record_source(source, d)
        elif isinstance(d, PackedFamily):
            emit_packed_family_header(header, d)
            emit_packed_family_source(source, d)
        elif isinstance(d, FieldwiseFamily):
            emit_fieldwise_header(header, d, set(emitted))
            emit_fieldwise_source(source, d, emitted)
        header(close_ns(d.ns))
        source(close_ns(d.ns))
        header()
        source()
    target = os.path.join(out_dir, 'voro')
    os.makedirs(target, exist_ok=True)
    write_if_changed(os.path.join(target, deffile.stem + '.h'), header.text())
    for name, lines in zip(source_file_names(deffile.stem, parts), split_evenly(chunks, parts)):
        part = Writer()
        part.lines = preamble.lines + lines
        write_if_changed(os.path.join(target, name), part.text())


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split('\n', 1)[0])
    parser.add_argument('--out', required=True, help='folder that receives voro/<stem>.h and .cpp')
    parser.add_argument('--parts', type=int, default=1,
                        help='translation units per definition file (default 1)')
    parser.add_argument('definitions', nargs='+')
    args = parser.parse_args(argv)
    if args.parts < 1:
        print('vorogen: --parts must be 1 or more', file=sys.stderr)
        return 1
    loader = Parser()
    try:
        files = [loader.load(path) for path in args.definitions]
        for deffile in files:
            generate(deffile, args.out, args.parts)
    except (DefError, OSError) as error:
        print('vorogen: %s' % error, file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
