// The module's whole configuration over a channel: read through the
// dialogs' sequences, and a change written through the one writer
// (ConfigWriter.h) after what the module holds of it is read and checked.
// The image and its parts are units of their own: the vocabulary
// (ConfigVocabulary.h), the image and its changes (ConfigChange.h), the
// configuration file (ConfigFile.h) and the byte map (ConfigBytes.h).
// Shared by the command-line tool and the bus window; plain C++.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Channel.h"
#include "ConfigBytes.h"
#include "ConfigChange.h"
#include "ConfigFile.h"
#include "ConfigVocabulary.h"
#include "ConfigWriter.h"
#include "Dekl.h"

// The module's whole configuration through the dialogs' read sequences and
// the two calibration blocks; Pause between the requests of the address and
// speed. Image starts from Base (the fields of TModuleConfig no byte holds).
// 0, or the code of the read that failed with its text in ErrorText.
int ReadModuleImage(const TChannel& Channel, TModuleImage& Image, std::string& ErrorText,
                    const TImageProgress& Progress = {}, const std::function<void()>& Pause = {},
                    const TCancelFlag* Cancel = nullptr);

// What the module holds of every byte Change decides and of what the
// dialogs' check of the result looks at, each byte read once; the module's
// configuration with the change applied is checked as the dialogs check it
// before they write (Refused: its message, nothing else done). Plan gets
// every byte the change decides, in the order of writing, with what the
// module holds (Old); Held the bytes read. 0, or the code of the read that
// failed (ErrorText).
int ReadDifferences(const TChannel& Channel, const TModuleConfig& Base, const TConfigChange& Change, TWritePlan& Plan,
                    std::vector<TConfigByte>& Held, const char*& Refused, std::string& ErrorText,
                    const TImageProgress& Progress = {}, const TCancelFlag* Cancel = nullptr);

// The plan of ReadDifferences carried out by the writer (WritePlan): only the
// bytes that differ written, each verified. Returns Report.Code.
int WriteDifferences(const TChannel& Channel, const TWritePlan& Plan, TWriteReport& Report,
                     const TImageProgress& Progress = {}, const TCancelFlag* Cancel = nullptr);
