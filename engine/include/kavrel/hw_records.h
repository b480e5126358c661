#pragma once
/* Fixed-size little-endian records exchanged between the hardware library, the engine's hardware
 * bridge and the UI, and the layout record both libraries publish so that all three can prove they
 * agree before any record crosses. Packed exactly as declared: reserved fields are explicit. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A controller-originated command (56 bytes). */
typedef struct KavrelHwCommand {
  uint64_t timestamp_us; /* time of the originating event, hardware session clock */
  uint32_t seq;          /* sequence number assigned by the writer */
  uint16_t kind;         /* command kind */
  uint16_t flags;        /* bit 0 on/off, bit 1 shift held, bit 15 application-only */
  uint16_t device;       /* device slot, 0xFFFF when none */
  uint8_t deck;          /* 0..3, 255 when none */
  uint8_t reserved;
  uint16_t index; /* kind-specific index, 0xFFFF when none */
  uint16_t code;  /* kind-specific code, 0xFFFF when none */
  int32_t ticks;  /* signed step count */
  uint32_t reserved2;
  double value;
  double value2;
  double value3;
} KavrelHwCommand;

/* A value for a controller's LEDs, displays and motor faders (16 bytes). */
typedef struct KavrelHwFeedback {
  uint16_t kind;
  uint16_t flags; /* bit 0: on/off state */
  uint8_t deck;   /* 0..3, 255 for deck-less kinds */
  uint8_t reserved;
  uint16_t index; /* kind-specific index, 0xFFFF when none */
  double value;
} KavrelHwFeedback;

/* A captured raw controller message (32 bytes). */
typedef struct KavrelHwRawEvent {
  uint64_t timestamp_us;
  uint16_t device;
  uint8_t direction;
  uint8_t transport;
  uint16_t len;     /* full message length, saturated at 65535 */
  uint8_t captured; /* bytes kept in `bytes`: min(len, 16) */
  uint8_t reserved;
  uint8_t bytes[16];
} KavrelHwRawEvent;

/* Layout descriptor of the three records (24 bytes). */
typedef struct KavrelHwRecordLayout {
  uint32_t layout_version; /* 1 */
  uint32_t command_size;   /* 56 */
  uint32_t feedback_size;  /* 16 */
  uint32_t raw_event_size; /* 32 */
  uint64_t layout_fingerprint;
} KavrelHwRecordLayout;

#ifdef __cplusplus
}
static_assert(sizeof(KavrelHwCommand) == 56, "KavrelHwCommand must be 56 bytes");
static_assert(sizeof(KavrelHwFeedback) == 16, "KavrelHwFeedback must be 16 bytes");
static_assert(sizeof(KavrelHwRawEvent) == 32, "KavrelHwRawEvent must be 32 bytes");
static_assert(sizeof(KavrelHwRecordLayout) == 24, "KavrelHwRecordLayout must be 24 bytes");
#endif
