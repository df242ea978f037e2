#pragma once
/* The recognition core's entry points and the record it fills. Shared by the program's
 * binding and the core library itself. Texts are GB18030, NUL-terminated. */
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One recognised card: text fields at fixed offsets; a field ends at its first NUL. */
typedef struct IdCardRecord {
    char name[40];      /* 0 */
    char sex[10];       /* 40: "男" or "女" */
    char nation[20];    /* 50: e.g. "汉" */
    char birth[50];     /* 70: e.g. "1980年1月5日" */
    char address[200];  /* 120 */
    char signDate[50];  /* 320: date of issue, same form as birth */
    char validTerm[10]; /* 370: "N年" or "长期" */
    char number[140];   /* 380: 15 or 18 characters */
} IdCardRecord;

/* Bits of fieldMask. */
enum {
    FIELD_NAME = 1,
    FIELD_SEX_NATION = 2,
    FIELD_BIRTH = 4,
    FIELD_ADDRESS = 8,
    FIELD_SIGN_DATE = 16,
    FIELD_NUMBER = 32,
};

/* Button events of GetButtonDownType. */
enum {
    BUTTON_NONE = 0,
    BUTTON_OPEN_ONLY = 2,
    BUTTON_OFFLINE = 4,
};

typedef int (*PFN_LoadIdcardLibrary)(void);
typedef int (*PFN_FreeIdcardLibrary)(void);
typedef int (*PFN_RecogIdcardExALL)(const char* imagePath, IdCardRecord* record, int fieldMask);
typedef int (*PFN_RecogIdcardOnlyALL)(const char* imagePath, IdCardRecord* record, int arg3,
                                      int arg4, int fieldMask, char* headPath);
typedef short (*PFN_GetButtonDownType)(void);
typedef int (*PFN_ScanImageEx)(const char* imagePath, short buttonEvent);
typedef int (*PFN_CalibrateScanner)(void);

#ifdef __cplusplus
} /* extern "C" */

static_assert(sizeof(IdCardRecord) == 520);
static_assert(offsetof(IdCardRecord, sex) == 40);
static_assert(offsetof(IdCardRecord, nation) == 50);
static_assert(offsetof(IdCardRecord, birth) == 70);
static_assert(offsetof(IdCardRecord, address) == 120);
static_assert(offsetof(IdCardRecord, signDate) == 320);
static_assert(offsetof(IdCardRecord, validTerm) == 370);
static_assert(offsetof(IdCardRecord, number) == 380);
#endif
