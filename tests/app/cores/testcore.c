/* A recognition core for tests: the entries answer from what the test sets, so the program's
 * start, retry, scanning and close can be driven without a scanner or a recogniser. */
#include "idcardapi.h"

#include <fcntl.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* Keeps the entries visible to dlsym even when the library is built with hidden symbols. */
#define EXPORT __attribute__((visibility("default")))

static volatile short g_button;
static volatile int g_freeCount;
static volatile int g_recogCount;
static IdCardRecord g_record;
static int g_recogResult;

EXPORT void TestCore_SetButton(short button) { g_button = button; }
EXPORT int TestCore_FreeCount(void) { return g_freeCount; }
EXPORT int TestCore_RecogCount(void) { return g_recogCount; }
EXPORT void TestCore_SetRecord(const IdCardRecord* record, int result)
{
    /* Copied, so the caller's record need not outlive the call. */
    memcpy(&g_record, record, sizeof g_record);
    g_recogResult = result;
}

EXPORT int LoadIdcardLibrary(void)
{
#ifdef TESTCORE_INIT_FAILS
    /* Nonzero means failure here, so this build lets a test see a core that loads but does not
       initialise. */
    return 1;
#else
    return 0;
#endif
}

EXPORT int FreeIdcardLibrary(void)
{
    ++g_freeCount;
    return 0;
}

EXPORT int RecogIdcardExALL(const char* path, IdCardRecord* record, int mask)
{
    (void)path;
    (void)record;
    (void)mask;
    return 1;
}

EXPORT int RecogIdcardOnlyALL(const char* path, IdCardRecord* record, int a3, int a4, int mask,
                              char* headPath)
{
    (void)path;
    (void)a3;
    (void)a4;
    (void)mask;
    (void)headPath;
    /* Counts every call, failed ones too. */
    ++g_recogCount;
    /* On any other result the caller's record is left as it was. */
    if (g_recogResult == 0)
        memcpy(record, &g_record, sizeof *record);
    return g_recogResult;
}

EXPORT short GetButtonDownType(void)
{
    /* 5 ms, so that a thread polling this entry does not spin. */
    struct timespec pause = {0, 5 * 1000 * 1000};
    nanosleep(&pause, NULL);
    short b = g_button;
    /* A press is delivered once and then cleared, while BUTTON_OFFLINE keeps being reported until
       the test sets another value. */
    if (b != BUTTON_OFFLINE)
        g_button = 0;
    return b;
}

/* Writes a copy of the file named by TESTCORE_SCAN_SOURCE, never over an existing file. */
EXPORT int ScanImageEx(const char* path, short event)
{
    (void)event;
    const char* source = getenv("TESTCORE_SCAN_SOURCE");
    if (!source)
        return 1;
    int in = open(source, O_RDONLY);
    if (in < 0)
        return 1;
    int out = open(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (out < 0) {
        close(in);
        return 1;
    }
    char buf[65536];
    ssize_t n;
    int ok = 1;
    /* After a short write the copying goes on but the result is already failure; both files are
       closed on the same path either way. */
    while ((n = read(in, buf, sizeof buf)) > 0)
        if (write(out, buf, (size_t)n) != n)
            ok = 0;
    close(in);
    close(out);
    return ok ? 0 : 1;
}

#ifndef TESTCORE_NO_CALIBRATE
/* Absent from a TESTCORE_NO_CALIBRATE build, where looking up the name finds nothing. */
EXPORT int CalibrateScanner(void) { return 0; }
#endif
