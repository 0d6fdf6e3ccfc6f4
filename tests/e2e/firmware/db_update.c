/* A UEFI program that replaces the firmware's signature database (db) with an authenticated
 * variable write and resets the machine. The write is db_update.h's bytes as efitools'
 * sign-efi-sig-list makes them: a time-based authentication header signed with a key of KEK,
 * then the new signature lists. The firmware checks that signature itself; the program only
 * hands the bytes over and tells the outcome on the console. */
#include <efi.h>
#include <efilib.h>

#include "db_update.h" /* static const UINT8 db_update[] */

static EFI_GUID image_security_database = {
    0xd719b2cb, 0x3d3a, 0x4596, {0xa3, 0xbc, 0xda, 0xd0, 0x0e, 0x67, 0x65, 0x6f}};

EFI_STATUS efi_main(EFI_HANDLE image, EFI_SYSTEM_TABLE* system_table) {
  InitializeLib(image, system_table);
  const UINT32 attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS |
                            EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
  EFI_STATUS status = uefi_call_wrapper(RT->SetVariable, 5, L"db", &image_security_database, attributes,
                                        sizeof db_update, (VOID*)db_update);
  Print(L"db update: %r\n", status);
  /* A reset ends the run: QEMU started with -no-reboot then exits. */
  uefi_call_wrapper(RT->ResetSystem, 4, EfiResetCold, status, 0, NULL);
  return status;
}
