/* usbiods-wdm: a WDM kernel driver that plays the USB I/O device for tests on Windows and under
 * Wine. \Device\USBIODS0 (\\.\USBIODS0) answers the command exchange as the simulated driver
 * on Linux does; \Device\USBIODS_TEST (\\.\USBIODS_TEST) lets a test set the instrument's state,
 * unplug the device and read back what the device was sent (test_control.h). */
#include <ntddk.h>

#include "test_control.h"

#define COMMAND_SIZE 8u
#define REPLY_SIZE 8u
#define TARGET 8u
#define MODEL_CODE 18u
#define MAJOR_READ 11u
#define MAJOR_WRITE 10u
#define MINOR_READ_PORTS 0u
/* The serial and the port write share minor number 10; only the major number tells them apart. */
#define MINOR_SERIAL 10u
#define MINOR_WRITE_PORTS 10u

/* The system calls these through NTAPI (__stdcall on x86, where a plain C function would
 * unbalance the stack); declaring them with the DDK's function types keeps them in step. */
DRIVER_INITIALIZE DriverEntry;
static DRIVER_DISPATCH dispatchCreate;
static DRIVER_DISPATCH dispatchClose;
static DRIVER_DISPATCH dispatchControl;
static DRIVER_UNLOAD driverUnload;

/* One instrument, shared by both device objects, guarded by stateLock; with the commands a hung
 * device keeps. */
#define MAX_HELD 16u
/* Holding it raises the processor to DISPATCH_LEVEL, so the code under it only touches memory and
   marks IRPs; completing them and changing links wait until it is released. */
static KSPIN_LOCK stateLock;
static USBIODS_TEST_STATE state;
/* The first state.held entries are pending IRPs that this driver still has to complete. */
static PIRP held[MAX_HELD];
static PDEVICE_OBJECT commandDevice;
static PDEVICE_OBJECT testDevice;

static const WCHAR commandDeviceName[] = L"\\Device\\USBIODS0";
static const WCHAR commandLinkName[] = L"\\DosDevices\\USBIODS0";
static const WCHAR testDeviceName[] = L"\\Device\\USBIODS_TEST";
static const WCHAR testLinkName[] = L"\\DosDevices\\USBIODS_TEST";

/* Returns the status it stored, since a dispatch routine must return the same value as the IRP
   carries. The IRP may be gone after IoCompleteRequest, so callers must not touch it again. */
static NTSTATUS complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

/* Call with stateLock held. Status bytes, serial, plugged and mode survive a clear, and so must
   state.held: zeroing it would lose track of IRPs still waiting in the list. */
static void resetState(void) {
  state.opens = 0;
  state.closes = 0;
  state.commands = 0;
  state.recordCount = 0;
  state.lastWriteValid = 0;
  state.lastWriteLow = 0;
  state.lastWriteHigh = 0;
  RtlZeroMemory(state.records, sizeof state.records);
}

/* Call with stateLock held. input needs to be readable for inputLength or 8 bytes, whichever is
   less; inputLength itself is stored uncut. */
static void record(ULONG code, const UCHAR* input, ULONG inputLength, ULONG outputLength,
                   NTSTATUS status) {
  USBIODS_COMMAND_RECORD entry;
  ULONG i;
  RtlZeroMemory(&entry, sizeof entry);
  entry.controlCode = code;
  entry.inputLength = inputLength;
  entry.outputLength = outputLength;
  entry.status = (uint32_t)status;
  for (i = 0; i < inputLength && i < sizeof entry.input; ++i) entry.input[i] = input[i];
  /* When full, the oldest record goes: after 33 commands, commands is 33, recordCount is 32 and
     records[0] is the second command. The move copes with overlapping ranges. */
  if (state.recordCount == USBIODS_MAX_RECORDS) {
    RtlMoveMemory(&state.records[0], &state.records[1],
                  sizeof(USBIODS_COMMAND_RECORD) * (USBIODS_MAX_RECORDS - 1u));
    state.recordCount--;
  }
  state.records[state.recordCount++] = entry;
  state.commands++;
}

/* The instrument's answer to one command record; the reply is 8 bytes, zeros where unused. */
static NTSTATUS serveCommand(const UCHAR* input, ULONG inputLength, UCHAR reply[REPLY_SIZE]) {
  ULONG i;
  RtlZeroMemory(reply, REPLY_SIZE);
  /* Call with stateLock held. The record is exactly 8 bytes, starting with target, model, major
     and minor: 08 12 0B 00 reads the ports, 08 12 0B 0A the serial number, and 08 12 0A 0A writes
     the two bytes that follow. */
  if (inputLength != COMMAND_SIZE || input[0] != TARGET || input[1] != MODEL_CODE) {
    return STATUS_INVALID_PARAMETER;
  }
  if (input[2] == MAJOR_READ && input[3] == MINOR_READ_PORTS) {
    /* Counts before answering, so the first read after setting 7B gives 7C; FF is followed by 00.
       The new value stays when the mode ends. */
    if ((state.mode & USBIODS_MODE_CHANGING) != 0u) state.status1++;
    reply[0] = state.status0;
    reply[1] = state.status1;
  } else if (input[2] == MAJOR_READ && input[3] == MINOR_SERIAL) {
    /* Lowest byte first: serial 48879 is 0xBEEF and goes out as EF BE 00 00. */
    for (i = 0; i < 4u; ++i) reply[i] = (UCHAR)(state.serial >> (8u * i));
  } else if (input[2] == MAJOR_WRITE && input[3] == MINOR_WRITE_PORTS) {
    /* A write is only remembered for the test to read back; it does not change the status bytes
       that a port read returns. */
    state.lastWriteValid = 1;
    state.lastWriteLow = input[4];
    state.lastWriteHigh = input[5];
  } else {
    return STATUS_INVALID_PARAMETER;
  }
  return STATUS_SUCCESS;
}

/* Answers the commands a hung device kept, as a device gone would: called with the lock let go. */
static void releaseHeld(PIRP* irps, ULONG count) {
  ULONG i;
  for (i = 0; i < count; ++i) complete(irps[i], STATUS_DEVICE_NOT_CONNECTED, 0);
}

/* Takes the kept commands out of the list, under the lock. */
static ULONG takeHeld(PIRP* irps) {
  /* irps must have room for MAX_HELD entries. Emptying the list under the lock gives each IRP to
     one caller, which alone completes it. */
  const ULONG count = state.held;
  ULONG i;
  for (i = 0; i < count; ++i) {
    irps[i] = held[i];
    held[i] = NULL;
  }
  state.held = 0;
  return count;
}

static NTSTATUS commandControl(PIRP irp, PIO_STACK_LOCATION stack) {
  const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  const ULONG inputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
  const ULONG outputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
  UCHAR* buffer = (UCHAR*)irp->AssociatedIrp.SystemBuffer;
  UCHAR input[COMMAND_SIZE] = {0};
  UCHAR reply[REPLY_SIZE];
  ULONG returned = 0;
  NTSTATUS status;
  KIRQL irql;
  ULONG i;

  /* Copied out because buffered I/O uses one system buffer for input and output. Only 8 bytes are
     taken, but the full inputLength is passed on, so a 9-byte command is still refused. */
  for (i = 0; i < inputLength && i < COMMAND_SIZE && buffer != NULL; ++i) input[i] = buffer[i];
  KeAcquireSpinLock(&stateLock, &irql);
  /* Tested before the control code and the lengths, so a hung device keeps malformed commands too.
     Once 16 are held, the next one is answered as usual; an unplugged device answers at once. */
  if (state.plugged && (state.mode & USBIODS_MODE_HANG) != 0u && state.held < MAX_HELD) {
    /* The record keeps STATUS_PENDING even after the command is completed later with another
       status. */
    record(code, input, inputLength, outputLength, STATUS_PENDING);
    /* Marked and listed before the lock is released, because from then on another thread may take
       the IRP and complete it. Returning STATUS_PENDING goes with the mark. */
    IoMarkIrpPending(irp);
    held[state.held++] = irp;
    KeReleaseSpinLock(&stateLock, irql);
    return STATUS_PENDING;
  }
  /* Comes first, so a handle opened before the unplug gets this status for every command. */
  if (!state.plugged) {
    status = STATUS_NO_SUCH_DEVICE;
  } else if (code != USBIODS_COMMAND_CODE) {
    status = STATUS_INVALID_DEVICE_REQUEST;
  } else if (outputLength < REPLY_SIZE) {
    /* This check is what guarantees room for the 8 reply bytes copied into the system buffer
       below. */
    status = STATUS_INVALID_PARAMETER;
  } else {
    status = serveCommand(input, inputLength, reply);
  }
  record(code, input, inputLength, outputLength, status);
  KeReleaseSpinLock(&stateLock, irql);

  if (NT_SUCCESS(status)) {
    RtlCopyMemory(buffer, reply, REPLY_SIZE);
    returned = REPLY_SIZE;
  }
  return complete(irp, status, returned);
}

/* Unplugged, the device's name goes away as it does when a USB device is removed, so opens fail
 * before they reach us; an open that does reach us is refused as well (dispatchCreate). Both are
 * needed: Wine 8 does not fail an open whose IRP_MJ_CREATE fails. */
static void setDeviceLink(BOOLEAN present) {
  /* Call with stateLock released: the symbolic link routines need PASSIVE_LEVEL. */
  UNICODE_STRING name;
  UNICODE_STRING link;
  RtlInitUnicodeString(&name, commandDeviceName);
  RtlInitUnicodeString(&link, commandLinkName);
  if (present) {
    IoCreateSymbolicLink(&link, &name);
  } else {
    IoDeleteSymbolicLink(&link);
  }
}

/* Changes the state under the lock and only notes what must happen outside it, in linkChange and
   released; both are carried out before the test's own request completes, so the tool sees the
   effect once its call returns. */
static NTSTATUS testControl(PIRP irp, PIO_STACK_LOCATION stack) {
  const ULONG inputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
  const ULONG outputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
  void* buffer = irp->AssociatedIrp.SystemBuffer;
  USBIODS_TEST_REQUEST request;
  ULONG_PTR returned = 0;
  NTSTATUS status = STATUS_SUCCESS;
  BOOLEAN linkChange = FALSE;
  PIRP released[MAX_HELD];
  ULONG releasedCount = 0;
  KIRQL irql;

  if (stack->Parameters.DeviceIoControl.IoControlCode != USBIODS_TEST_CODE ||
      inputLength != sizeof request || buffer == NULL) {
    return complete(irp, STATUS_INVALID_PARAMETER, 0);
  }
  /* Copied because reading the state writes over the same buffer, and request.plugged is needed
     again after the lock is released. */
  RtlCopyMemory(&request, buffer, sizeof request);
  KeAcquireSpinLock(&stateLock, &irql);
  switch (request.operation) {
    case USBIODS_TEST_SET_STATUS:
      state.status0 = request.status0;
      state.status1 = request.status1;
      break;
    case USBIODS_TEST_SET_SERIAL:
      state.serial = request.serial;
      break;
    case USBIODS_TEST_SET_PLUGGED:
      /* The link is touched only on a real change, so a second plug does not try to create a link
         that exists. Any nonzero value counts as plugged. */
      linkChange = (request.plugged != 0u) != (state.plugged != 0u);
      state.plugged = request.plugged != 0u;
      break;
    case USBIODS_TEST_CLEAR:
      resetState();
      break;
    case USBIODS_TEST_SET_MODE:
      /* Replaces the whole mode and drops unknown bits. Without the hang flag the kept commands
         are released; unplugging does not release them. */
      state.mode = request.mode & (USBIODS_MODE_HANG | USBIODS_MODE_CHANGING);
      if ((state.mode & USBIODS_MODE_HANG) == 0u) releasedCount = takeHeld(released);
      break;
    case USBIODS_TEST_READ_STATE:
      if (outputLength < sizeof state) {
        status = STATUS_BUFFER_TOO_SMALL;
      } else {
        RtlCopyMemory(buffer, &state, sizeof state);
        /* The I/O manager copies this many bytes back to the caller. */
        returned = sizeof state;
      }
      break;
    default:
      status = STATUS_INVALID_PARAMETER;
      break;
  }
  KeReleaseSpinLock(&stateLock, irql);
  if (linkChange) setDeviceLink(request.plugged != 0u);
  /* releasedCount is 0 unless takeHeld ran, so the unset entries of released are not read. */
  releaseHeld(released, releasedCount);
  return complete(irp, status, returned);
}

static NTSTATUS NTAPI dispatchCreate(PDEVICE_OBJECT device, PIRP irp) {
  NTSTATUS status = STATUS_SUCCESS;
  KIRQL irql;
  /* Only the command device is counted and refused; the test device must open while the other is
     unplugged, or nothing could plug it in again. */
  if (device == commandDevice) {
    KeAcquireSpinLock(&stateLock, &irql);
    state.opens++;
    if (!state.plugged) status = STATUS_NO_SUCH_DEVICE;
    KeReleaseSpinLock(&stateLock, irql);
  }
  return complete(irp, status, 0);
}

static NTSTATUS NTAPI dispatchClose(PDEVICE_OBJECT device, PIRP irp) {
  KIRQL irql;
  if (device == commandDevice) {
    KeAcquireSpinLock(&stateLock, &irql);
    state.closes++;
    KeReleaseSpinLock(&stateLock, irql);
  }
  return complete(irp, STATUS_SUCCESS, 0);
}

static NTSTATUS NTAPI dispatchControl(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  return device == testDevice ? testControl(irp, stack) : commandControl(irp, stack);
}

/* Removes the name before the device it leads to. Setting the pointer to NULL makes a second call
   do nothing. */
static void removeDevice(PDEVICE_OBJECT* device, const WCHAR* linkName) {
  UNICODE_STRING link;
  if (*device == NULL) return;
  RtlInitUnicodeString(&link, linkName);
  IoDeleteSymbolicLink(&link);
  IoDeleteDevice(*device);
  *device = NULL;
}

static void NTAPI driverUnload(PDRIVER_OBJECT driver) {
  PIRP released[MAX_HELD];
  ULONG count;
  KIRQL irql;
  (void)driver;
  /* Kept commands are answered first, since no code of this driver remains after unloading to
     complete them. */
  KeAcquireSpinLock(&stateLock, &irql);
  count = takeHeld(released);
  KeReleaseSpinLock(&stateLock, irql);
  releaseHeld(released, count);
  removeDevice(&testDevice, testLinkName);
  if (!state.plugged) setDeviceLink(TRUE); /* so that removeDevice finds the link it deletes */
  removeDevice(&commandDevice, commandLinkName);
}

static NTSTATUS addDevice(PDRIVER_OBJECT driver, const WCHAR* deviceName, const WCHAR* linkName,
                          PDEVICE_OBJECT* device) {
  UNICODE_STRING name;
  UNICODE_STRING link;
  NTSTATUS status;
  RtlInitUnicodeString(&name, deviceName);
  RtlInitUnicodeString(&link, linkName);
  status = IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, device);
  if (!NT_SUCCESS(status)) return status;
  (*device)->Flags |= DO_BUFFERED_IO;
  /* If the link fails, the device is deleted again, so the caller gets both or neither. */
  status = IoCreateSymbolicLink(&link, &name);
  if (!NT_SUCCESS(status)) {
    IoDeleteDevice(*device);
    *device = NULL;
  }
  return status;
}

NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
  NTSTATUS status;
  (void)registryPath;
  /* Lock and state must be ready before the devices exist, as the dispatch routines use both. */
  KeInitializeSpinLock(&stateLock);
  RtlZeroMemory(&state, sizeof state);
  state.plugged = 1;

  driver->MajorFunction[IRP_MJ_CREATE] = dispatchCreate;
  driver->MajorFunction[IRP_MJ_CLOSE] = dispatchClose;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = dispatchControl;
  driver->DriverUnload = driverUnload;

  status = addDevice(driver, commandDeviceName, commandLinkName, &commandDevice);
  if (!NT_SUCCESS(status)) return status;
  status = addDevice(driver, testDeviceName, testLinkName, &testDevice);
  if (!NT_SUCCESS(status)) {
    /* The system does not call DriverUnload when DriverEntry fails, so the first device has to be
       removed here. */
    removeDevice(&commandDevice, commandLinkName);
    return status;
  }
  return STATUS_SUCCESS;
}
