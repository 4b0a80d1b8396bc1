#!/bin/bash
# A wake-word model's own dictionary: the entries of the speech library's
# full dictionary for the words of its phrase, alternative pronunciations
# included, so that its decoder does not hold the whole dictionary.
#   phraseDictionary.sh FULL_DICTIONARY WORD...        dictionary lines
#   phraseDictionary.sh --words FULL_DICTIONARY WORD... "word" lines of a model file
# A word the full dictionary lacks is left out with a warning: the model
# file names its phones itself.
set -euo pipefail
format=dict
if [ "${1:-}" = "--words" ]; then
  format=words
  shift
fi
if [ $# -lt 2 ]; then
  echo "usage: $0 [--words] FULL_DICTIONARY WORD..." >&2
  exit 2
fi
dictionary=$1
shift
for word in "$@"; do
  word=$(printf '%s' "$word" | tr '[:upper:]' '[:lower:]')
  entries=$(awk -v w="$word" '$1 == w || index($1, w "(") == 1 { print }' "$dictionary")
  if [ -z "$entries" ]; then
    echo "$word is not in $dictionary: the model file names its phones" >&2
    continue
  fi
  if [ "$format" = words ]; then
    # A model file takes one pronunciation a word: the first.
    printf '%s\n' "$entries" | head -n 1 | sed 's/^/word /'
  else
    printf '%s\n' "$entries"
  fi
done
