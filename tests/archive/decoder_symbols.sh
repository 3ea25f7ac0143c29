#!/usr/bin/env bash
# The decoder's builds share no external name. Each build's object
# (decode*.o in the archive library) is compiled for its own instruction
# set; a helper or template instance that two objects both define as an
# external (global or weak) symbol is kept once by the linker, and the
# portable build could end up running AVX-512 code. So:
#   - no external symbol of a decoder object is defined by any other object
#     of the library;
#   - a wide build's object (decode_<set>.o) defines one external symbol,
#     its entry point, so that it shares nothing with objects outside the
#     library either.
# Inline functions stay out of line only without optimisation: the Debug
# build (the sanitizer build in tools/test.sh) is where a slip shows.
#   decoder_symbols.sh NM LIBRARY
set -euo pipefail
nm=$1 library=$2

"$nm" -A -g --defined-only "$library" | awk '
{
    # "library:member:address type name"
    count = split($1, parts, ":")
    member = parts[count - 1]
    name = $3
    if (!((member, name) in seen)) {
        seen[member, name] = 1
        definers[name] = definers[name] " " member
        definerCount[name]++
        if (member ~ /^decode[._]/) decoderSymbols[name] = 1
        if (member ~ /^decode_/) { wideCount[member]++; wideNames[member] = wideNames[member] " " name }
        if (member ~ /^decode\./) portableSeen = 1
    }
}
END {
    failed = 0
    if (!portableSeen) { print "no decode.o in the library"; failed = 1 }
    for (name in decoderSymbols)
        if (definerCount[name] > 1) { print "defined by more than one object: " name ":" definers[name]; failed = 1 }
    for (member in wideCount)
        if (wideCount[member] > 1) { print member " defines more than its entry point:" wideNames[member]; failed = 1 }
    exit failed
}'
