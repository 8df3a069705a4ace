#include "platform/gtk/Compat.h"
