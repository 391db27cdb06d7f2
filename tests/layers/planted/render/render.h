// Stands for the renderer header.
#pragma once
