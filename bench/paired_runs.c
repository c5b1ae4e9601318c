/* Times two commands in turns (A B A B ...), each run a whole process, and prints the median of
 * each one's wall and processor time (user + system, from wait4) and the median of the ratios
 * A/B taken pair by pair, so that a drift of the machine's speed during the runs moves both
 * sides alike. Standard input is /dev/null, and both output streams go to /dev/null; a run that
 * exits non-zero stops the whole with its status. Run under `taskset -c N` to hold both commands
 * and their children to one core.
 * Usage: paired_runs RUNS COMMAND_A... --vs COMMAND_B...
 * Prints: "A wall MS cpu MS | B wall MS cpu MS | wall ratio R cpu ratio R (N pairs)". */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { MAX_RUNS = 1000 };

static double seconds(struct timespec t) {
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* Runs argv once; wall and processor seconds in *wall and *cpu_time. Exits on a failed run. */
static void run_once(char **argv, double *wall, double *cpu_time) {
  struct timespec start;
  struct timespec end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  const pid_t child = fork();
  if (child < 0) {
    perror("paired_runs: fork");
    exit(2);
  }
  if (child == 0) {
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(null_fd, 1) < 0 || dup2(null_fd, 2) < 0) {
      _exit(126);
    }
    execvp(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(child, &status, 0, &usage) != child) {
    perror("paired_runs: wait4");
    exit(2);
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "paired_runs: %s exited with %d (status %d)\n", argv[0],
            WIFEXITED(status) ? WEXITSTATUS(status) : -1, status);
    exit(1);
  }
  *wall = seconds(end) - seconds(start);
  *cpu_time = (double)usage.ru_utime.tv_sec + (double)usage.ru_utime.tv_usec / 1e6 +
              (double)usage.ru_stime.tv_sec + (double)usage.ru_stime.tv_usec / 1e6;
}

static int compare(const void *a, const void *b) {
  const double x = *(const double *)a;
  const double y = *(const double *)b;
  return x < y ? -1 : x > y;
}

static double median(double *values, int count) {
  qsort(values, (size_t)count, sizeof *values, compare);
  return count % 2 == 1 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2]) / 2;
}

int main(int argc, char **argv) {
  const int first = 1;
  int vs = 0;
  for (int i = first + 1; i < argc; ++i) {
    if (strcmp(argv[i], "--vs") == 0) {
      vs = i;
      break;
    }
  }
  const int runs = first < argc ? (int)strtol(argv[first], NULL, 10) : 0;
  if (runs < 1 || runs > MAX_RUNS || vs == 0 || vs == first + 1 || vs + 1 >= argc) {
    fprintf(stderr, "usage: paired_runs RUNS(1..%d) COMMAND_A... --vs COMMAND_B...\n", MAX_RUNS);
    return 2;
  }
  argv[vs] = NULL;
  char **a = argv + first + 1;
  char **b = argv + vs + 1;
  static double a_wall[MAX_RUNS], a_cpu[MAX_RUNS], b_wall[MAX_RUNS], b_cpu[MAX_RUNS];
  static double wall_ratio[MAX_RUNS], cpu_ratio[MAX_RUNS];
  double ignored_wall = 0;
  double ignored_cpu = 0;
  run_once(a, &ignored_wall, &ignored_cpu); /* one warm-up run of each, not counted */
  run_once(b, &ignored_wall, &ignored_cpu);
  for (int i = 0; i < runs; ++i) {
    run_once(a, &a_wall[i], &a_cpu[i]);
    run_once(b, &b_wall[i], &b_cpu[i]);
    wall_ratio[i] = a_wall[i] / b_wall[i];
    cpu_ratio[i] = b_cpu[i] > 0 ? a_cpu[i] / b_cpu[i] : 0;
  }
  printf(
      "A wall %.2f ms cpu %.2f ms | B wall %.2f ms cpu %.2f ms | wall ratio %.2f cpu ratio %.2f"
      " (%d pairs)\n",
      median(a_wall, runs) * 1e3, median(a_cpu, runs) * 1e3, median(b_wall, runs) * 1e3,
      median(b_cpu, runs) * 1e3, median(wall_ratio, runs), median(cpu_ratio, runs), runs);
  return 0;
}
