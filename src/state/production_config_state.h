// The program-wide state that one run of the generator works on, and the run's steps. Only the
// generator's own units, its tests and the door (block_build.cpp) include this header: the rest
// of the project builds blocks through block_build.h.
#ifndef PRODUCTION_CONFIG_STATE_H
#define PRODUCTION_CONFIG_STATE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "production_config.h"

// ---- Program-wide state ----------------------------------------------------------------------

extern const char *input_filename;
extern const char *output_filename;
extern int help_flag;
extern int verbose_flag;
extern std::array<char, LINE_BUFFER_SIZE> line_buffer;
extern std::array<std::uint8_t, BINARY_BUFFER_SIZE> g_binary_buffer;
extern std::int32_t g_config_len;

// Where the messages go (standard output while this is null), and how many messages about refused
// input the run has printed so far. Programs that build many blocks in one process read them.
extern FILE *g_message_stream;
extern int g_problem_count;

// Returns every piece of program-wide state to its value at program start.
void production_config_reset();

// ---- Run steps -------------------------------------------------------------------------------

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;

// Parses the command line into the settings above. getopt_long reports bad options itself.
void parse_command_line(int argc, char **argv);
void print_help();

// Opens input_filename, with the messages of a failed open. Returns null when it cannot.
FILE *open_input_file();

// Returned when reading the input failed (a directory, an I/O error): such an input is treated as
// one that could not be opened.
constexpr int INPUT_UNREADABLE = -2;

// Reads the type word and looks it up. Returns the row index, -1 after the two messages, or
// INPUT_UNREADABLE, without a message, when reading failed.
int read_device_type(FILE *input);

// Prints the size (verbose) and checks it against the limit. Returns false after the message.
bool check_block_size(int total);

// Gives the block its length and defaults.
void setup_block(int total);

// Classifies one piece of input held in line_buffer and hands a pair to its key's handler.
void handle_piece(int row);

// Reads the rest of the input piece by piece into line_buffer and handles each piece.
void read_lines(FILE *input, int row);

// Stores the block checksum in the block's first four bytes.
void finish_block();

// The part of a run that works on an open input: type word, size check, set-up, lines, checksum.
// Returns the row index of the device type, or -1 when no block was built. When reading failed it
// prints the message of an input that could not be opened, leaves g_config_len at 0, so that the
// output file gets the magic alone, and returns INPUT_UNREADABLE.
int build_block(FILE *input);

// Writes the magic and the first g_config_len bytes of the block. Returns false, after its
// message, when the file cannot be created, written or closed.
bool write_output_file(const char *filename);

#endif
