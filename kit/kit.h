// The kit: the platform layer under a game and the archive layer.
// Everything that touches SDL, the file system or the OS lives behind these
// declarations. Results are ints: 0 success, -1 failure, unless noted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Errors: KitLastError, and KitFail for a file layer's operations.
#include "kit/last_error.h"

using ImageHandle = int;  // -1: load failed
using SoundHandle = int;  // -1: load failed
using Color = unsigned int;
using KeyCode = int;  // DirectInput scan-code numbering

constexpr int ScreenWidth = 640;
constexpr int ScreenHeight = 480;

// ---- Start-up settings (recorded until InitKit) ----
// What the program calls itself; the kit names no program of its own.
// Without it the window's default title is empty, the one-copy guard's
// names begin with "kit" and the window asks for no app id.
struct KitIdentity {
    const char* name;          // the window's default title, and the program in the kit's messages
    const char* appId;         // its desktop entry's name without ".desktop", e.g. "org.example.Game"
    const char* instanceName;  // begins the one-copy guard's names: letters, digits, '.', '-', '_'
};
int KitSetIdentity(const KitIdentity* identity);  // copied; -1 while the kit runs
int SetWindowTitle(const char* title);
int SetWindowIconId(int iconId);     // 101: the program's own icon; 0: none
int SetLogOutput(int enabled);       // 0: no Log.txt, no log lines at all
int ChangeWindowMode(int windowed);  // 1: windowed, 0: full screen (default)

// ---- Kit lifetime ----
int InitKit();  // window, renderer, sound, keyboard; -1 on failure
int EndKit();

// ---- Frame ----
constexpr int DrawTargetBackBuffer = -2;
int SetDrawTarget(int target);  // only DrawTargetBackBuffer is supported
int ProcessMessages();          // 0 running; -1 once the window was closed
int ClearDrawTarget();          // the whole target, black
int PresentFrame();             // waits for the retrace or paces to 60 Hz

// ---- Keyboard (DirectInput scan codes) ----
constexpr KeyCode KeyEscape = 1;
constexpr KeyCode KeyReturn = 28;
constexpr KeyCode KeyLeftShift = 42;
constexpr KeyCode KeyRightShift = 54;
constexpr KeyCode KeySpace = 57;
constexpr KeyCode KeyNumpadEnter = 156;
constexpr KeyCode KeyUp = 200;
constexpr KeyCode KeyLeft = 203;
constexpr KeyCode KeyRight = 205;
constexpr KeyCode KeyDown = 208;
int IsKeyDown(KeyCode key);  // 1 while down on the keyboard or held on a pad, 0 otherwise

// ---- Game controllers: their controls hold the keys the program binds them to ----
enum class PadControl : int {
    DpadLeft,
    DpadUp,
    DpadRight,
    DpadDown,
    A,
    B,
    X,
    Y,
    Back,
    Guide,
    Start,
    LeftStickPress,
    RightStickPress,
    LeftShoulder,
    RightShoulder,
    StickLeft,  // the left stick's directions, each past a dead zone of about 30 %
    StickUp,
    StickRight,
    StickDown,
    Count,
};
struct PadBinding {
    PadControl control;
    KeyCode key;  // IsKeyDown(key) is 1 while any pad holds the control
};
constexpr int MaxPadBindings = 64;
// Any time; the rows are copied and replace the earlier ones (none at start:
// pads hold no key). A control may hold several keys and a key may have
// several controls. -1, changing nothing, for a control or key out of range
// or more than MaxPadBindings rows.
int KitSetPadBindings(const PadBinding* bindings, int count);

// ---- Images and drawing ----
ImageHandle LoadImage(const char* path, int holdMode);
int LoadImageCells(const char* path, int cellCount, int columns, int rows,
                   int cellWidth, int cellHeight, ImageHandle* cells, int holdMode);
// One image of LoadImages: cellCount 0 loads the whole file as LoadImage
// does, into handles[0]; otherwise as LoadImageCells does, into
// handles[0 .. cellCount - 1].
struct ImageLoad {
    const char* path;
    int cellCount, columns, rows, cellWidth, cellHeight;
    ImageHandle* handles;
    int result;  // written: 0, or -1 where the single call fails
};
// Gives every image the handles and the result that LoadImage and
// LoadImageCells, called in this order, would give (a whole image that
// fails gets handle -1), and logs the same lines. The files are read one
// after another on this thread and decoded on the machine's cores meanwhile.
// 0 when every image loaded, otherwise -1.
int LoadImages(ImageLoad* loads, int count);
int GetImageSize(ImageHandle image, int* width, int* height);
int DrawImage(int x, int y, ImageHandle image, int transparent);
int DrawImageAt(float x, float y, ImageHandle image, int transparent);
int DrawImageRect(int destX, int destY, int srcX, int srcY, int width, int height,
                  ImageHandle image, int transparent, int mirror);
int DrawImageRotated(float centreX, float centreY, double scale, double angle,
                     ImageHandle image, int transparent, int mirror);  // radians, clockwise
int SetDrawBrightness(int red, int green, int blue);

// ---- Text and shapes ----
Color MakeColor(int red, int green, int blue);
int SetFontSize(int pixelSize);  // 16 at start
int DrawFormattedText(int x, int y, Color color, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
int DrawLine(int x1, int y1, int x2, int y2, Color color, int thickness);

// ---- Random numbers (MT19937) ----
int RandomUpTo(int n);           // uniform in 0..n
void SeedRandom(uint32_t seed);  // as std::mt19937(seed); InitKit seeds from the clock
// The generator's whole state: its 624 words and how many of them were used
// since the last regeneration (624: all, the next draw regenerates first).
constexpr uint32_t KitRandomWords = 624;
struct KitRandomState {
    uint32_t words[KitRandomWords];
    uint32_t index;  // 0 to KitRandomWords
};
void GetRandomState(KitRandomState* state);
int SetRandomState(const KitRandomState* state);  // -1, changing nothing, for an index above KitRandomWords

// ---- Sound ----
constexpr int PlayTypeOnce = 1;
constexpr int PlayTypeLoop = 3;
SoundHandle LoadSound(const char* path, int bufferCount, SoundHandle shareWith);
int SetSoundStorageMode(int mode);  // 0..3; others refused
int PlaySound(SoundHandle sound, int playType, int restart);
int IsSoundPlaying(SoundHandle sound);  // 1 playing, 0 not, -1 bad handle
int StopSound(SoundHandle sound);
int SetSoundVolume(int volume, SoundHandle sound);  // 0..255, note the order
int SoundVolumeToHundredthsDb(int volume);          // the attenuation applied for a volume

// ---- Files (the stream function table's plain set) ----
// File handles are ints; 0 is failure. Paths that do not exist as written are
// matched component by component without regard to ASCII letter case.
int KitFileOpen(const char* path);
int KitFileClose(int file);
int64_t KitFileTell(int file);
int64_t KitFileSize(int file);                          // bytes in the file, or -1
int KitFileSeek(int file, int64_t offset, int origin);  // 0 start, 1 current, 2 end
int64_t KitFileRead(void* buffer, size_t elementSize, size_t elementCount, int file);
int KitFileEof(int file);           // -1 once a read met the end, else 0
int KitFileIsIdle(int file);        // 1 when no read is pending
int KitLogWrite(const char* text);  // dropped when SetLogOutput(0)

// Directory listing behind the table's find slots.
struct KitFindData {
    char name[260];
    uint32_t attributes;  // KitAttributeDirectory for folders
    uint64_t size;
    uint64_t creationTime;  // Windows FILETIME units
    uint64_t lastWriteTime;
};
constexpr uint32_t KitAttributeDirectory = 0x10;
int KitFindFirst(const char* pattern, KitFindData* out);  // find handle, or -1
int KitFindNext(int find, KitFindData* out);              // 0, or -1 when done
int KitFindClose(int find);
int KitMatchPattern(const char* pattern, const char* name);  // '*' and '?', case folded; 1 on match
// The drive that begins a path on this host: 2 for "C:" on Windows; always 0
// on a host without drives.
int KitPathDriveLength(const char* path);

// ---- The player's own files: kept scores and replays ----
// Where a program keeps its player's files, as a UTF-8 path without a
// separator at its end: on Linux $XDG_DATA_HOME/name, or ~/.local/share/name
// where that variable is unset, empty or relative, the name in lower case as
// is the custom there; on Windows %APPDATA%\name. The folder may not exist
// yet (KitMakeFolders). -1 with the reason when the system names no such
// place or the path does not fit in size bytes.
int KitPlayerFolder(const char* name, char* path, size_t size);
// Makes the folder and those above it that are missing; 0 when it stands.
int KitMakeFolders(const char* path);
// Puts data in the file at path in one step: written beside it under a
// temporary name, flushed to the disk and renamed over the file, so that the
// file is, whatever fails and whenever, either the old one whole or the new
// one whole. -1 with the reason: nothing changed, no temporary file left.
int KitSaveWholeFile(const char* path, const void* data, size_t size);
enum class KitLoad : uint8_t {
    Loaded,      // *size bytes in buffer
    Missing,     // nothing of that name
    NotAFile,    // a folder, a device, a pipe...: never opened for reading
    TooLarge,    // more than capacity bytes: nothing read
    CannotRead,  // with the reason
};
// Reads the player's file at path (a host path, not through the stream
// table) whole into buffer, in at most capacity bytes.
KitLoad KitReadPlayerFile(const char* path, void* buffer, size_t capacity, size_t* size);

// ---- Streams: how the kit opens the files it loads ----
// Images and sounds are opened and read through one table of twelve stream
// operations. The kit starts with its plain set (the KitFile operations, the
// current directory, KitFind). A file layer, such as the archive layer, plugs
// in by registering: it installs its own set and is given duties at InitKit
// and EndKit. Each layer guards its own tables, so no caller holds a lock.
using StreamHandle = int;  // 0 is failure
struct StreamFunctionTable {
    StreamHandle (*open)(const char* path, int readCache, int unused, int accessThread);
    int (*close)(StreamHandle handle);
    int64_t (*tell)(StreamHandle handle);
    int (*seek)(StreamHandle handle, int64_t offset, int origin);
    int64_t (*read)(void* buffer, size_t elementSize, size_t elementCount, StreamHandle handle);
    int (*eof)(StreamHandle handle);
    int (*idleCheck)(StreamHandle handle);
    int (*changeDir)(const char* path);
    int (*getDir)(char* buffer);
    int (*findFirst)(const char* pattern, KitFindData* out);
    int (*findNext)(int find, KitFindData* out);
    int (*findClose)(int find);
};
constexpr int KitCurrentDirectoryMax = 260;  // the plain set's getDir buffer
const StreamFunctionTable* KitPlainStreamFunctions();
int KitSetStreamFunctions(const StreamFunctionTable* table);  // copied in; nullptr: the plain set
void KitGetStreamFunctions(StreamFunctionTable* table);       // a copy of the table in force
// Installs replacement only while the table in force equals expected, in one
// step; 1 when it did, 0 when another table was in force.
int KitExchangeStreamFunctions(const StreamFunctionTable* expected, const StreamFunctionTable* replacement);

// What a layer's whole-file read did (KitFileLayer::loadWhole).
enum class KitWholeFile : uint8_t {
    Loaded,      // *data (from KitAlloc, the caller's to free) and *size are set
    NotServed,   // not a file the layer holds: the kit reads it through the table
    CannotOpen,  // no such file
    TooLarge,    // its size is above the limit: nothing was read or allocated for it
    CannotRead,
};

// A file layer's duties, run on the thread that calls InitKit and EndKit.
struct KitFileLayer {
    StreamFunctionTable functions;  // installed at registration
    int (*start)();                 // in InitKit once the window stands; -1 fails the start
    int (*end)();                   // first thing in EndKit
    // Optional (nullptr: none). The kit's whole-file loader asks this first,
    // with the table in force: a layer that holds the file whole, or knows its
    // size before expanding it, hands it over in one piece (measured against
    // limit before anything is read) instead of open, seek, tell, read and a copy.
    KitWholeFile (*loadWhole)(const StreamFunctionTable* table, const char* path, size_t limit, uint8_t** data,
                              size_t* size);
};
// Before InitKit. The record is copied; nullptr removes the layer and puts the plain set back.
int KitRegisterFileLayer(const KitFileLayer* layer);

// A file opened through the table in force. Its later operations go to the
// set that opened it, whatever is installed meanwhile.
struct KitStream {
    StreamFunctionTable functions;
    StreamHandle handle;
};
int KitStreamOpen(const char* path, KitStream* stream);  // opens as the loaders do, (path, 0, 1, 0); 0 or -1
int KitStreamClose(KitStream* stream);
int64_t KitStreamTell(const KitStream* stream);
int KitStreamSeek(const KitStream* stream, int64_t offset, int origin);
int64_t KitStreamRead(void* buffer, size_t elementSize, size_t elementCount, const KitStream* stream);
// The file's size, learned by seeking to its end; the position is put back. -1 on failure.
int64_t KitStreamSize(const KitStream* stream);
int KitStreamChangeDir(const char* path);  // the changeDir of the table in force
int KitStreamGetDir(char* buffer);         // the getDir of the table in force

// Memory used by the archive layer; failures can be injected by tests.
void* KitAlloc(size_t size);
void KitFree(void* block);

// The lead-byte rule of the host's own text: the kit takes and gives UTF-8
// on every host, in which no byte begins a two-byte character that could
// hide a separator (CharCodeUtf8, as archives in code page 65001 have).
constexpr int CharCodeUtf8 = 5;
int KitCharCodeType();
// The only letter case names are matched without: ASCII's. Every other byte
// stays as it is (the one place case is folded, for the kit, the archive
// layer and the tool).
constexpr char KitAsciiUpper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
constexpr char KitAsciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// ---- Win32 calls the game and the archive layer make ----
constexpr unsigned MB_OK = 0x0;
constexpr unsigned MB_YESNO = 0x4;
constexpr unsigned MB_ICONERROR = 0x10;
constexpr unsigned MB_ICONQUESTION = 0x20;
constexpr int IDOK = 1;
constexpr int IDYES = 6;
constexpr int IDNO = 7;
int MessageBoxA(void* owner, const char* text, const char* caption, unsigned type);
unsigned GetCurrentDirectoryA(unsigned bufferLength, char* buffer);  // length, 0 on failure
int SetCurrentDirectoryA(const char* path);                          // nonzero on success

// ---- A program's data folder (before InitKit, which records the start directory) ----
// What a folder that holds the program's data looks like: the archive file,
// or any of the loose files (paths relative to the folder). Names are matched
// as KitFileOpen matches them, without regard to letter case.
struct KitDataLayout {
    const char* archive;  // nullptr: none
    const char* const* looseFiles;
    int looseFileCount;
};
// When the current directory does not hold the data, changes into the first
// of `folders` (relative to the program's own folder, as the host tells it:
// /proc/self/exe where there is one, as on Linux; GetModuleFileNameW on
// Windows; a system that cannot tell, such as a web page, has only the
// current directory) that does. 0 when the current directory then holds the
// data; -1 when no folder does (the current directory is left as it was).
int KitEnterDataFolder(const KitDataLayout* layout, const char* const* folders, int folderCount);
// The same from a given program path (nullptr: unknown).
int KitEnterDataFolderFrom(const KitDataLayout* layout, const char* const* folders, int folderCount,
                           const char* programPath);

// ---- A program's command line and the files it names ----
// Makes the command line UTF-8, the kit's text, as every path the kit takes
// is: on Windows from the system's UTF-16 command line (main is handed its
// arguments in the ANSI code page), elsewhere argv stays as given. May point
// *argv at an array that lives to the program's end. First thing in main.
void KitProgramArguments(int* argc, char*** argv);
// fopen for a UTF-8 path from the command line; nullptr with errno.
FILE* KitOpenUserFile(const char* path, const char* mode);
// Removes what a failed write left at a UTF-8 path, if it is a plain file
// (never a device such as /dev/full, a folder or what a link names).
void KitRemoveUserFile(const char* path);
