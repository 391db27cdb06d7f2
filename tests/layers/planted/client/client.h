// Stands for the client header.
#pragma once
