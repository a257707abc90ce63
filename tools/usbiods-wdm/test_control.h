/* The test-only control channel of the usbiods-wdm test driver, shared by the driver (C), its
 * control tool and the tests (C++). Tests open USBIODS_TEST_DEVICE_PATH, which stays openable
 * while the device itself is unplugged, and send one USBIODS_TEST_REQUEST per call. */
#ifndef USBIODS_WDM_TEST_CONTROL_H
#define USBIODS_WDM_TEST_CONTROL_H

#include <stdint.h>

/* The command exchange, as the instrument's driver defines it: device type 0x22 (unknown),
 * function 0x80A, buffered, any access. */
#define USBIODS_COMMAND_CODE 0x222028u
/* Test control: the same device type, function 0x8F0, buffered, any access. */
#define USBIODS_TEST_CODE 0x2223C0u

#define USBIODS_TEST_DEVICE_PATH "\\\\.\\USBIODS_TEST"
#define USBIODS_DEVICE_PATH "\\\\.\\USBIODS0"

enum usbiods_test_operation {
  USBIODS_TEST_SET_STATUS = 1,  /* status0, status1 */
  USBIODS_TEST_SET_SERIAL = 2,  /* serial */
  USBIODS_TEST_SET_PLUGGED = 3, /* plugged: 0 makes every open fail with STATUS_NO_SUCH_DEVICE */
  USBIODS_TEST_READ_STATE = 4,  /* answers a USBIODS_TEST_STATE */
  USBIODS_TEST_CLEAR = 5,       /* forgets the records and zeroes the counters */
  USBIODS_TEST_SET_MODE = 6     /* mode: USBIODS_MODE_* flags */
};

/* A hung device keeps every command it takes, unanswered, until the mode is cleared (a driver
 * whose DeviceIoControl never returns); a changing one counts status byte 1 up by one with
 * every port read, so the panel's width moves on every tick. */
#define USBIODS_MODE_HANG 1u
#define USBIODS_MODE_CHANGING 2u

typedef struct usbiods_test_request {
  uint32_t operation;
  uint32_t serial;
  uint32_t plugged;
  uint8_t status0;
  uint8_t status1;
  uint8_t reserved[2];
  uint32_t mode;
} USBIODS_TEST_REQUEST;

#define USBIODS_MAX_RECORDS 32u

/* One device-control request the device received, as it came. */
typedef struct usbiods_command_record {
  uint32_t controlCode;
  uint32_t inputLength;
  uint32_t outputLength;
  uint32_t status;   /* the NTSTATUS the driver answered */
  uint8_t input[8];  /* the first 8 input bytes; zeros past inputLength */
} USBIODS_COMMAND_RECORD;

typedef struct usbiods_test_state {
  uint32_t opens;          /* IRP_MJ_CREATE on the device, including refused ones */
  uint32_t closes;         /* IRP_MJ_CLOSE on the device */
  uint32_t commands;       /* device-control requests since the last clear */
  uint32_t recordCount;    /* the last min(commands, USBIODS_MAX_RECORDS), oldest first */
  uint32_t plugged;
  uint32_t serial;
  uint32_t mode;
  uint32_t held;           /* commands kept unanswered by a hung device */
  uint8_t status0;
  uint8_t status1;
  uint8_t lastWriteValid;
  uint8_t lastWriteLow;
  uint8_t lastWriteHigh;
  uint8_t reserved[3];
  USBIODS_COMMAND_RECORD records[USBIODS_MAX_RECORDS];
} USBIODS_TEST_STATE;

#endif
