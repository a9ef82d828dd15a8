#pragma once
// The language of the messages the libraries below the front ends write themselves (a key
// that repeats, a value a target cannot hold): Russian for the window, whose texts are
// Russian, English for the command-line tool, which speaks English. Chosen once by the
// program before any work starts; Russian unless chosen.
//
// Thread rules: set before other threads start; read from any thread.

namespace qv::db {

enum class MessageLanguage { Russian, English };

void setMessageLanguage(MessageLanguage language);
MessageLanguage messageLanguage();
inline bool englishMessages()
{
    return messageLanguage() == MessageLanguage::English;
}

} // namespace qv::db
