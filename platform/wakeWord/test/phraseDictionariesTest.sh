#!/bin/bash
# The bundled models' own words are those the speech library's full
# dictionary gives (resources/tools/phraseDictionary.sh): the robot's net
# file's dictionary beside it, and the assistant's model file's word lines.
#   phraseDictionariesTest.sh SOURCE_TREE FULL_DICTIONARY
set -euo pipefail
top=$1
full=$2
tool=$top/resources/tools/phraseDictionary.sh
assets=$top/resources/assets/wakeWord
status=0
if ! diff -u <("$tool" "$full" hey zorvel 2>/dev/null) "$assets/heyZorvel/en_US/heyZorvel.dict"; then
  echo "heyZorvel.dict is not the full dictionary's entries for its phrase" >&2
  status=1
fi
words=$("$tool" --words "$full" alexa 2>/dev/null)
if ! grep -qxF "$words" "$assets/alexa/en_US/alexa.model"; then
  echo "alexa.model lacks \"$words\"" >&2
  status=1
fi
exit $status
