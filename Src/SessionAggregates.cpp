#include "Velmark/Velmark.h"
