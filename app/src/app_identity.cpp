// The identity is header-only; this unit keeps the GUI-free library non-empty on its own.
#include "app_identity.h"
