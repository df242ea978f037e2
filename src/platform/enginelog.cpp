/*
 * Defines the category with warnings and above enabled by default.
 */
#include "platform/enginelog.h"

Q_LOGGING_CATEGORY(lcEngine, "tessivar.engine", QtWarningMsg)
