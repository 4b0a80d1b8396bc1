// The talkers and sentences the wake-word benchmarks speak: the tuning set,
// which every constant of the models is chosen on, and the held-out set,
// which no constant has seen.
#pragma once

#include "platform/wakeWord/testing/spokenPhrase.h"

namespace Drel {
namespace WakeWord {
namespace Bench {

struct Voice {
  Testing::Talker talker;
  const char* label;
};
// The voices every constant of the models is chosen on: the four the
// bundled constants were first fitted to, and talkers of the other accents
// in other variants, pitches, paces and vocal tracts than the held-out ones.
inline const Voice kTuningVoices[] = {{{"en-us"}, "en-us"},
                                      {{"en-us+f3"}, "en-us+f3"},
                                      {{"en+m3"}, "en+m3"},
                                      {{"en-us", 210}, "en-us@210"},
                                      {{"en-029+m3", 185, 45}, "caribbean+m3@185"},
                                      {{"en-gb-x-gbcwmd+f3", 165, -1, 1.05}, "midlands+f3@165 small"},
                                      {{"en-gb-scotland+f5", 170, 60}, "scotland+f5 high"},
                                      {{"en-us-nyc+m5", 180, -1, 0.94}, "nyc+m5 large"},
                                      {{"en-gb-x-rp+m7", 160, 35}, "rp+m7@160 low"},
                                      {{"en-gb-x-gbclan+f2", 190, -1, 1.04}, "lancaster+f2@190 small"}};
// Voices no constant has seen: other accents and variants, and talkers made
// from them by another pitch, pace and vocal tract.
inline const Voice kHeldOutVoices[] = {
    {{"en-gb-scotland+m6"}, "scotland+m6"},
    {{"en-029+f2", 160}, "caribbean+f2@160"},
    {{"en-us-nyc+m2", 190, 30}, "nyc+m2 low"},
    {{"en-gb-x-rp+f4", 175, 70, 1.08}, "rp+f4 high small"},
    {{"en-us+klatt3", 165, -1, 0.92}, "en-us+klatt3 large"},
    {{"en-gb-x-gbclan+m1", 200, -1, 0.9}, "lancaster+m1@200 large"},
    {{"en-us+f1", 150, 80, 1.1}, "en-us+f1@150 high small"},
    {{"en-gb-x-gbcwmd+m4", 185, 40}, "midlands+m4@185"},
};
// More talkers of the tuning set, for the phrase check's training
// (wake_word_grid --variant-talkers): its accents in more of espeak-ng's
// variants, none of them a held-out voice's.
inline const char* const kTrainingAccents[] = {"en-us",     "en",         "en-029",        "en-gb-x-gbcwmd",
                                               "en-gb-scotland", "en-us-nyc", "en-gb-x-rp", "en-gb-x-gbclan"};
inline const char* const kTrainingVariants[] = {
    "m3",     "m5",     "m7",    "m8",      "f3",      "f5",       "klatt",  "klatt2", "klatt4",  "klatt5",
    "klatt6", "Alex",   "Andy",  "Annie",   "Denis",   "Gene",     "Jacky",  "Lee",    "Michael", "adam",
    "anika",  "aunty",  "belinda", "benjamin", "boris", "caleb",    "david",  "ed",     "edward",  "iven",
    "john",   "linda",  "max",   "michel",  "norbert", "paul",     "quincy", "rob",    "robert",  "steph",
    "travis", "victor", "zac",   "grandma", "grandpa", "shelby",   "announcer"};
// Unrelated speech of the tuning set.
inline const char* const kTuningSentences[] = {
    "The weather is supposed to be nice this weekend.",
    "Could you pass me the salt, please?",
    "I think the meeting was moved to Thursday afternoon.",
    "Hey, have you seen my keys anywhere?",
    "We should paint the fence before the winter comes.",
    "My brother travelled all over Europe last summer.",
    "The novel I am reading has a very surprising ending.",
    "Turn left at the second traffic light after the bridge.",
    "Hello there, how was your day at school?",
    "She ordered a coffee and a slice of carrot cake.",
    "The children played football in the park until dark.",
    "Remember to water the plants on the balcony.",
    "Hey there, do you want to go for a walk later?",
    "The train to the city leaves every twenty minutes.",
    "Our neighbours are having a party on Saturday night.",
    "I would like to book a table for four people.",
    "The movie was much longer than I expected.",
    "Please put the dishes away when they are dry.",
    "A marvel of engineering, the tower stood for centuries.",
    "They are selling fresh bread at the market today.",
    "Hey, so what do you think of the new sofa?",
    "The gravel path leads down to the lake.",
    "Hazel was late for the morning lecture again.",
    "They sell all sorts of sweets at the carnival.",
    "Alexis will bring the salad and the drinks.",
    "My neighbour bought a new Lexus last month.",
    "The reservoir is almost full after the rain.",
    "Hey, Zachary, your friends are at the door!",
    "Those marvellous views are worth the long climb.",
    "The server was down for most of the evening.",
    "Hey, would you help me carry this heavy box?",
    "The hazard lights were blinking on the motorway.",
    "She always says hello with a big smile.",
    "Please hold the elevator for me, I am coming.",
    "His story is about a sailor named Orville.",
    "Is that the hotel they reserved for us?",
    "A selection of cheeses was served with the wine.",
    "Hey, is anyone using the laptop right now?",
    "The postman left a parcel with the neighbours.",
    "Several of the horses were resting in the barn.",
};
// Unrelated speech no constant has seen: other words, other lengths, names
// and words near the wake words' sounds among them.
inline const char* const kHeldOutSentences[] = {
    "Has anyone fed the cat this morning?",
    "Alexander said the flight was delayed by two hours.",
    "I left my umbrella on the bus again, can you believe it?",
    "The hazelnut cake needs another ten minutes in the oven.",
    "Hey, Zoe, are you coming to the concert tonight?",
    "We drove across the border and stopped for lunch in a small village.",
    "Please call the plumber before the kitchen floods.",
    "The library closes early on public holidays.",
    "He was saying that the results look much better than last year.",
    "Could somebody open the window, it is getting warm in here.",
    "A lexicon of old sailing terms was found in the attic.",
    "The garden looks lovely now that the roses are out.",
    "My sister is a nurse and works nights at the hospital.",
    "They played chess for hours without saying a word.",
    "Hey everyone, dinner is ready, come and sit down.",
    "The forecast says it will snow on the hills tomorrow.",
    "Somebody has parked in front of the garage door again.",
    "I have never seen so many stars as out in the desert.",
    "Travel light, and you will never miss a connection.",
    "The old mill by the river was turned into a museum.",
};

}  // namespace Bench
}  // namespace WakeWord
}  // namespace Drel
