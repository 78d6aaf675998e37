// compare
#pragma once
