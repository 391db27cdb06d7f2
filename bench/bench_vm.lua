-- The algorithm of bench_vm.vr in Lua 5.4: the same loop, entity fields as
-- table fields (the vector as three numbers), the same calls. Prints the
-- seconds of processor time the work took (after one untimed warm-up run).
local calls, n = tonumber(arg[1]) or 25, tonumber(arg[2]) or 4000

local function add3(a, b, c) return a + b + c end

local function work(self, count)
    local sum = 0
    local i = 0
    while i < count do
        sum = add3(sum, i * 0.5, 1)
        self.acc = self.acc + i
        self.px = self.px + self.vx * 0.01
        self.py = self.py + self.vy * 0.01
        self.pz = self.pz + self.vz * 0.01
        i = i + 1
    end
    return sum
end

-- The game loop of bench_vm.vr as Lua is written: locals for the program's
-- globals, the fields in the table, the builtin a library call.
local floor = math.floor
local function game(self, count)
    local step = 0.01
    self.acc = 0
    local steps, total = 0, 0
    while steps < count do
        self.acc = self.acc + step
        self.px = self.px + self.vx * step
        self.py = self.py + self.vy * step
        self.pz = self.pz + self.vz * step
        total = total + floor(self.acc)
        steps = steps + 1
    end
    return total
end

local function fib(k)
    if k < 2 then return k end
    return fib(k - 1) + fib(k - 2)
end

local mode = arg[3] or "work"
local e = {acc = 0, px = 0, py = 0, pz = 0, vx = 1, vy = 2, vz = 3}
local function run()
    local result = 0
    if mode == "work" then
        for _ = 1, calls do result = result + work(e, n) end
    elseif mode == "game" then
        for _ = 1, calls do result = result + game(e, n) end
    else
        for _ = 1, calls do result = result + fib(n) end
    end
    return result
end
run()  -- warm-up, as the VM side does
local start = os.clock()
local result = run()
local elapsed = os.clock() - start
print(string.format("%.9f %.1f", elapsed, result))
